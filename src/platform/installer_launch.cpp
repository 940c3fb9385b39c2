#include "platform/installer_launch.h"

namespace tandril::platform {

bool IsElevationCancelled(const Error& err) { return OsErrorCode(err) == ErrorCancelled; }

}  // namespace tandril::platform

/*
 * Answers the administrator question on POSIX systems from the effective user id.
 */
#include <unistd.h>

#include "service/elevation.h"

namespace tandril::service {

bool IsElevated() { return ::geteuid() == 0; }

}  // namespace tandril::service

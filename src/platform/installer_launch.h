// Starting a verified installer with administrator rights. The installer runs
// on its own: the caller only learns whether it was started.
#pragma once

#include <string>

#include "core/error.h"

namespace tandril::platform {

// Windows' ERROR_CANCELLED: the user declined the elevation prompt. Linux
// reports a dismissed or failed password prompt with the same number, so that
// callers treat both systems alike.
inline constexpr int ErrorCancelled = 1223;

// Windows: the shell's "runas" verb, in the installer's folder, which shows the
// elevation prompt. Linux: through
// pkexec, which asks for the administrator's password and then starts the
// installer (a self-extracting shell script) in a session of its own, in its
// folder. A declined prompt fails with OsErrorCode ErrorCancelled.
Status LaunchInstaller(const std::string& path);

// Whether the error is a declined elevation prompt.
bool IsElevationCancelled(const Error& err);

}  // namespace tandril::platform

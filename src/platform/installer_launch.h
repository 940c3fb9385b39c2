// Starting a verified installer with administrator rights. The installer runs
// on its own: the caller only learns whether it was started.
#pragma once

#include <string>

#include "core/error.h"
#include "platform/child_process.h"

namespace tandril::platform {

// Through the runner's RunElevated. Windows: the installer itself, in its
// folder. Linux: a shell that puts the installer (a self-extracting shell
// script) in a session of its own, in its folder, and returns at once, so that
// the exit status answers the password prompt and not the installer. A declined
// prompt fails with OsErrorCode ErrorCancelled (IsElevationCancelled).
Status LaunchInstaller(const std::string& path);
Status LaunchInstaller(const std::string& path, ProcessRunner& runner);

}  // namespace tandril::platform

// Administrator rights: whether this process has them, and starting the
// executable again with them (Windows: the elevation prompt; Linux: pkexec).
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "platform/child_process.h"

namespace tandril::service {

// Windows: the process token is elevated. Linux: the effective user is root.
bool IsElevated();

// Starts this executable with administrator rights and the arguments; fails with
// ErrElevationDeclined when the user declines. Windows does not wait for the new
// process; Linux waits, as the elevated copy talks to the user on this terminal.
Status RelaunchElevated(const std::vector<std::string>& args);
Status RelaunchElevated(const std::vector<std::string>& args, platform::ProcessRunner& runner);

}  // namespace tandril::service

// Runs a program as a child process with its own environment and a time limit,
// and tells how it ended. The graphics probe starts throw-away copies of the
// executable this way: one that crashes or hangs must not take the caller along.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::platform {

// argv[0] is the program's path (not looked up on PATH); env is the child's
// whole environment as NAME=value entries. Succeeds only when the child exits
// with status 0; otherwise the error says "exit status N", "signal: NAME", that
// it was killed at the time limit, or why it could not start.
Status RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, Duration limit);

// This process's environment as NAME=value entries.
std::vector<std::string> CurrentEnvironment();

}  // namespace tandril::platform

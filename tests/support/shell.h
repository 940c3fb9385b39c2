// Shell commands of the desktop end-to-end tests (xdotool, curl).
#pragma once

#include <string>

namespace tandril::testing {

// What the command printed on standard output; empty when it could not run.
std::string ShellOutput(const std::string& cmd);

}  // namespace tandril::testing

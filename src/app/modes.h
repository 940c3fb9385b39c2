// The program's entry: dispatch on the first argument, the one-shot switches and
// the service entry.
#pragma once

#include <string>
#include <vector>

namespace tandril::app {

// Returns the process exit code.
int Main(const std::vector<std::string>& args);

int runVersion();
int runProtect();
int runAsService();
int runAsInteractive();
// No switch: the service entry when the service manager started this process,
// else the interactive entry.
int runModeDispatch();
int runStatus();
int runHelp();

}  // namespace tandril::app

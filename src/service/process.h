// Running the system's tools (systemctl, icacls, sc.exe, pkexec) as child
// processes: always an argument vector, never a shell, so that no text from
// outside can change what a command does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tandril::service {

struct ProcessOutput {
  int exitCode = 0;
  std::string output;  // standard output and error together, in the order written
};

// The seam tests replace: they hand in their own runner or put a fake tool first on PATH.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (looked up on PATH) with the other elements as its arguments and
  // collects what it prints. A program that ran and failed is no error here.
  virtual Result<ProcessOutput> Run(const std::vector<std::string>& argv) = 0;
  // Runs it on this process's standard streams (for a program that talks to the
  // user) and returns its exit code.
  virtual Result<int> RunAttached(const std::vector<std::string>& argv) = 0;
};

ProcessRunner& SystemProcessRunner();

// Runs the program and fails with "exit status N" when it does not end with 0;
// `output` receives what it printed either way.
Status RunForOutput(ProcessRunner& runner, const std::vector<std::string>& argv, std::string& output);

// The failure of a program that ended with a non-zero code: "exit status N".
Error ExitStatusError(int code);

// One argument quoted for a Windows command line, so that the program's
// CommandLineToArgvW reads it back unchanged.
std::string QuoteWindowsArg(std::string_view arg);
// The arguments quoted and joined with single spaces.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// The full path of the running executable.
Result<std::string> ExecutablePath();

}  // namespace tandril::service

// Starting other programs, the one way Tandril does it: the system's tools
// (systemctl, icacls, sc.exe), copies of its own executable (the settings and
// resync windows, the update prompt, the graphics probe), the log viewer and
// the elevation prompt. Always an argument vector, never a shell, so that no
// text from outside can change what a command does.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::platform {

// Windows' ERROR_CANCELLED: the user declined the elevation prompt. Linux
// reports a dismissed or failed password prompt with the same number, so that
// callers treat both systems alike.
inline constexpr int ErrorCancelled = 1223;

struct ProcessOutput {
  int exitCode = 0;
  std::string output;  // standard output and error together, in the order written
};

// The seam tests replace: they hand in their own runner or put a fake tool
// first on PATH. A bare program name (argv[0]) is looked up on PATH; on Windows
// on PATH only (as ".exe" when it has no extension), never in the working
// directory, where anyone could have put a program of that name.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the program with standard input empty and collects what it prints. A
  // program that ran and failed is no error here.
  virtual Result<ProcessOutput> Run(const std::vector<std::string>& argv) = 0;
  // Runs it on this process's standard streams (for a program that talks to the
  // user) and returns its exit code.
  virtual Result<int> RunAttached(const std::vector<std::string>& argv) = 0;
  // Starts it on this process's standard streams and does not wait. `onExit`,
  // when given, runs on a thread of its own once the program has ended.
  virtual Status Start(const std::vector<std::string>& argv, std::function<void()> onExit) = 0;
  // Runs argv[0] (a path, not looked up) with `env` as its whole environment
  // (NAME=value entries) and kills it at `limit`: a child that crashes or hangs
  // must not take the caller along. Succeeds only when it exits with status 0;
  // otherwise the error says "exit status N", "signal: NAME", that it was killed
  // at the time limit, or why it could not start.
  virtual Status RunLimited(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            Duration limit) = 0;
  // Runs the program with administrator rights. Windows: the shell's "runas"
  // verb in the program's folder, which shows the elevation prompt; not waited
  // for, the answer is 0. Linux: through pkexec, which asks for the
  // administrator's password (the data directory goes along, as pkexec clears
  // the environment); waited for, the answer is the program's exit code. A
  // declined prompt fails with OsErrorCode ErrorCancelled.
  virtual Result<int> RunElevated(const std::vector<std::string>& argv) = 0;
  // The full path of the running executable.
  virtual Result<std::string> ExecutablePath() = 0;
};

ProcessRunner& SystemProcessRunner();

// The system runner's RunLimited and ExecutablePath.
Status RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, Duration limit);
Result<std::string> ExecutablePath();

// This process's environment as NAME=value entries.
std::vector<std::string> CurrentEnvironment();

// Runs the program and fails with "exit status N" when it does not end with 0;
// `output` receives what it printed either way.
Status RunForOutput(ProcessRunner& runner, const std::vector<std::string>& argv, std::string& output);

// The failure of a program that ended with a non-zero code: "exit status N".
Error ExitStatusError(int code);

// Whether the error is a declined elevation prompt.
bool IsElevationCancelled(const Error& err);

// One argument quoted for a Windows command line, so that the program's
// CommandLineToArgvW reads it back unchanged.
std::string QuoteWindowsArg(std::string_view arg);
// The arguments quoted and joined with single spaces.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace tandril::platform

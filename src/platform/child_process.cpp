/*
 * Answers the program-running helpers by passing them to the system's runner or to one handed in,
 * and builds Windows command lines. RunForOutput turns a non-zero exit code into an error, while
 * WindowsCommandLine applies QuoteWindowsArg to each argument in turn.
 */
#include "platform/child_process.h"

#include <fmt/format.h>

namespace tandril::platform {

Status RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, Duration limit) {
  return SystemProcessRunner().RunLimited(argv, env, limit);
}

Result<std::string> ExecutablePath() { return SystemProcessRunner().ExecutablePath(); }

Error ExitStatusError(int code) { return Error(fmt::format("exit status {}", code)); }

Status RunForOutput(ProcessRunner& runner, const std::vector<std::string>& argv, std::string& output) {
  auto r = runner.Run(argv);
  if (!r) {
    output.clear();
    return Fail(r.error());
  }
  // Handed over before the exit code is looked at, so a failing tool's own message still reaches
  // the caller.
  output = std::move(r->output);
  if (r->exitCode != 0) return Fail(ExitStatusError(r->exitCode));
  return {};
}

bool IsElevationCancelled(const Error& err) { return OsErrorCode(err) == ErrorCancelled; }

// The rules of CommandLineToArgvW: backslashes are literal unless they precede a
// double quote, so a run of them before a quote (or before the closing quote) is doubled.
std::string QuoteWindowsArg(std::string_view arg) {
  // An empty argument has to go on as "", or the program would not see it at all.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // For a\"b the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes go before it: the pair
      // reads back as one, the third escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    // Testing `out` is enough to find the first argument, since even an empty one adds two quotes.
    if (!out.empty()) out += ' ';
    out += QuoteWindowsArg(a);
  }
  return out;
}

}  // namespace tandril::platform

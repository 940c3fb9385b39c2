// Runs the built tandril binary and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace tandril::testing {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// env entries are "NAME=value" added to (or replacing in) the current environment.
RunResult RunBinary(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                    const std::string& stdinText = "");

}  // namespace tandril::testing

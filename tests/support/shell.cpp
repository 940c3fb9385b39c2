/*
 * Runs a command through popen and gathers its standard output in pieces of up to 511 characters
 * until end of file.
 */
#include "support/shell.h"

#include <cstdio>

namespace tandril::testing {

std::string ShellOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

}  // namespace tandril::testing

// The built programs as child processes: tandril-sim as the shop and the order
// service, and tandril --service on its own PROGRAMDATA.
#pragma once

#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/wait_for.h"

namespace tandril::e2e {

using tandril::testing::ReadAll;
using tandril::testing::WaitFor;

class Process : public tandril::testing::Child {
 public:
  // Starts `path args...` with `env` ("NAME=value") added; stdout and stderr go
  // to the given files. Killed when dropped.
  Process(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& outFile, const std::string& errFile);
};

// GET/POST/DELETE on 127.0.0.1 without authentication (the simulators' control
// API); the answer's body, empty when there was none.
std::string HttpGet(const std::string& url);
std::string HttpSend(const std::string& method, const std::string& url, const std::string& body = "");

}  // namespace tandril::e2e

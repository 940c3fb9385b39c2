// The built programs as child processes: tandril-sim as the shop and the order
// service, and tandril --service on its own PROGRAMDATA.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/wait_for.h"

namespace tandril::e2e {

using tandril::testing::ReadAll;
using tandril::testing::WaitFor;

class Process {
 public:
  // Starts `path args...` with `env` ("NAME=value") added; stdout and stderr go
  // to the given files.
  Process(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& outFile, const std::string& errFile);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int sig);
  // Waits for the end; the exit status as the shell gives it (128 + signal), or -1
  // when the process is still running after `limit`.
  int Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// GET/POST/DELETE on 127.0.0.1 without authentication (the simulators' control
// API); the answer's body, empty when there was none.
std::string HttpGet(const std::string& url);
std::string HttpSend(const std::string& method, const std::string& url, const std::string& body = "");

}  // namespace tandril::e2e

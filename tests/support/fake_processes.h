// Process runners that start nothing. ProcessRunnerStub refuses every call, so
// that a fake overrides only what its test expects; FakeProcesses records what
// would have been started, and the test ends the children it let "run".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tandril::testing {

class ProcessRunnerStub : public platform::ProcessRunner {
 public:
  Result<platform::ProcessOutput> Run(const std::vector<std::string>& argv) override { return refused(argv); }
  Result<int> RunAttached(const std::vector<std::string>& argv) override { return refused(argv); }
  Status Start(const std::vector<std::string>& argv, std::function<void()>) override { return refused(argv); }
  Status RunLimited(const std::vector<std::string>& argv, const std::vector<std::string>&, Duration) override {
    return refused(argv);
  }
  Result<int> RunElevated(const std::vector<std::string>& argv) override { return refused(argv); }
  Result<std::string> ExecutablePath() override { return Fail("no executable path in this test"); }

 protected:
  static std::unexpected<Error> refused(const std::vector<std::string>& argv) {
    return Fail("not expected in this test: " + (argv.empty() ? std::string("no program") : argv[0]));
  }
};

class FakeProcesses final : public ProcessRunnerStub {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Started> started;
  std::vector<std::function<void()>> exits;  // of children started with an onExit, to end them
  bool noExecutable = false;
  bool failStart = false;

  Result<std::string> ExecutablePath() override {
    if (noExecutable) return Fail("no path");
    return std::string("/opt/tandril/tandril");
  }
  Status Start(const std::vector<std::string>& argv, std::function<void()> onExit) override {
    if (failStart) return Fail("could not start " + argv.at(0));
    started.push_back({argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end())});
    if (onExit) exits.push_back(std::move(onExit));
    return {};
  }
};

}  // namespace tandril::testing

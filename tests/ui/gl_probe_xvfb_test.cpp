// The graphics probe with real children on a real X server (scripts/with-xvfb.sh
// provides it): each child opens the OpenGL window through Mesa.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "platform/child_process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "ui/startup/gl_probe.h"

namespace tandril::ui {
namespace {

using tandril::testing::ReadAll;
using tandril::testing::TempDir;
using Strings = std::vector<std::string>;

const GLBackend bogus{"bogus", "a driver that does not exist", {{"GALLIUM_DRIVER", "bogus"}}};
const GLBackend llvmpipe{"llvmpipe", "Mesa's JIT renderer", {{"GALLIUM_DRIVER", "llvmpipe"}}};

// Real children, with the driver each one was started with written down.
struct RecordingChildren {
  Strings drivers;
  Status operator()(const Strings& argv, const Strings& env, Duration limit) {
    std::string driver = "-";
    for (const auto& e : env)
      if (e.starts_with("GALLIUM_DRIVER=")) driver = e.substr(15);
    drivers.push_back(driver);
    return platform::RunChild(argv, env, limit);
  }
};

// The limit is not what these probes are about: a child of a sanitizer build
// on a busy machine can take longer than the 6 s the desktop gives it.
ProbeSetup setupWith(RecordingChildren& kids, std::vector<GLBackend> backends, const std::string& cache) {
  return ProbeSetup{TANDRIL_GL_PROBE_CHILD,
                    std::move(backends),
                    cache,
                    std::chrono::seconds(60),
                    [&kids](const Strings& a, const Strings& e, Duration l) { return kids(a, e, l); },
                    ""};
}

class GLProbeOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh";
    ::unsetenv("GALLIUM_DRIVER");
  }
  TempDir dir_;
};

TEST_F(GLProbeOnX, DefaultBackendPassesAndIsCached) {
  RecordingChildren kids;
  std::string cache = dir_.file("Tandril/glbackend.txt");
  auto start = std::chrono::steady_clock::now();
  ProbeOutcome out = ProbeGLBackends(setupWith(kids, GLBackends(), cache));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out.chosen) << (out.attempts.empty() ? "" : out.attempts[0]);
  EXPECT_EQ(out.chosen->name, "default");
  EXPECT_EQ(kids.drivers, Strings{"-"});
  EXPECT_EQ(ReadAll(cache), "default");
  // The window stays up for 700 ms; a child that returned sooner never showed it.
  EXPECT_GE(took, std::chrono::milliseconds(700));
}

TEST_F(GLProbeOnX, BackendThatCannotStartFailsAndTheNextIsTried) {
  RecordingChildren kids;
  std::string cache = dir_.file("glbackend.txt");
  ProbeOutcome out = ProbeGLBackends(setupWith(kids, {bogus, llvmpipe}, cache));
  ASSERT_TRUE(out.chosen);
  EXPECT_EQ(out.chosen->name, "llvmpipe");
  EXPECT_EQ(kids.drivers, (Strings{"bogus", "llvmpipe"}));
  ASSERT_EQ(out.attempts.size(), 1u);
  EXPECT_TRUE(out.attempts[0].starts_with("  • bogus: a driver that does not exist\n    failed: ")) << out.attempts[0];
  EXPECT_EQ(ReadAll(cache), "llvmpipe");
}

// The box names the child's own reason, not only how it ended.
TEST_F(GLProbeOnX, AFailedBackendSaysWhy) {
  RecordingChildren kids;
  ProbeSetup setup = setupWith(kids, {bogus}, "");
  setup.reportDir = dir_.path();
  ProbeOutcome out = ProbeGLBackends(setup);
  ASSERT_FALSE(out.chosen);
  ASSERT_EQ(out.attempts.size(), 1u);
  const std::string& failed = out.attempts[0];
  const auto colon = failed.find("failed: ");
  ASSERT_NE(colon, std::string::npos) << failed;
  // More than "exit status 1" or a signal: what the child said after it.
  const std::string why = failed.substr(colon + 8);
  EXPECT_NE(why.find(": "), std::string::npos) << failed;
  std::cerr << "the bogus backend failed with: " << why << "\n";
}

TEST_F(GLProbeOnX, CachedBackendIsProbedFirst) {
  RecordingChildren kids;
  // (llvmpipe rather than softpipe: softpipe in a sanitizer build can take
  // longer than the limit on a busy machine.)
  std::string cache = dir_.write("glbackend.txt", " llvmpipe-sse2\n");
  ProbeOutcome out = ProbeGLBackends(setupWith(kids, GLBackends(), cache));
  ASSERT_TRUE(out.chosen) << (out.attempts.empty() ? "" : out.attempts[0]);
  EXPECT_EQ(out.chosen->name, "llvmpipe-sse2");
  EXPECT_EQ(kids.drivers, Strings{"llvmpipe"});
}

TEST_F(GLProbeOnX, HangingChildIsKilledAtTheLimit) {
  // A child that never answers; it writes its process id first.
  std::string pidFile = dir_.file("pid");
  std::string script = dir_.write("hang.sh", "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 60\n");
  ::chmod(script.c_str(), 0755);
  ProbeSetup setup{script, {GLBackends()[0]}, "", std::chrono::milliseconds(800), platform::RunChild, ""};
  auto start = std::chrono::steady_clock::now();
  ProbeOutcome out = ProbeGLBackends(setup);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(out.chosen);
  ASSERT_EQ(out.attempts.size(), 1u);
  EXPECT_NE(out.attempts[0].find("failed: no answer within 800ms: killed"), std::string::npos) << out.attempts[0];
  EXPECT_GE(took, std::chrono::milliseconds(800));
  EXPECT_LT(took, std::chrono::seconds(5));
  int pid = std::stoi(ReadAll(pidFile));
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tandril::ui

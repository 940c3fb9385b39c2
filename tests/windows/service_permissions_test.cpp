// The icacls runs of the data directory's permissions, recorded by a fake runner:
// Wine's icacls does not implement them.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "logging/log.h"
#include "service/permissions.h"
#include "support/fake_processes.h"
#include "support/temp_dir.h"

namespace tandril::testing {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Answers success except for the one call chosen by failCall, so a test can break a single step
// and see whether the later ones still run.
class RecordingRunner final : public ProcessRunnerStub {
 public:
  Result<platform::ProcessOutput> Run(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    // The call is recorded before the comparison, so the size is the number of the current call:
    // with failCall 2, the second call returns exit code 5. Since the size is at least 1 here, 0
    // never matches.
    if (failCall == calls.size()) return platform::ProcessOutput{5, "Access is denied.\r\n"};
    return platform::ProcessOutput{0, "processed file: x\r\n"};
  }
  // Not recorded, so the call counts in these tests cover Run alone.
  Result<int> RunAttached(const std::vector<std::string>&) override { return 0; }
  std::vector<Argv> calls;
  size_t failCall = 0;  // 1-based; 0: none fails
};

// The asterisk form names accounts by SID, which works whatever language Windows shows their names
// in. "/inheritance:r" removes inherited entries, leaving the access to the grants listed here;
// (OI)(CI) hands them down to files and subfolders.
const Argv grantsData{"/inheritance:r",           "/grant", "*S-1-5-18:(OI)(CI)F", "/grant",
                      "*S-1-5-32-544:(OI)(CI)F",  "/grant", "*S-1-5-20:(OI)(CI)M", "/grant",
                      "*S-1-5-11:(OI)(CI)(RX,WD)"};
// Differs from the data directory's list only in the last entry: S-1-5-11, authenticated users,
// lacks WD here and so cannot add files to the updates directory.
const Argv grantsUpdates{"/inheritance:r",          "/grant", "*S-1-5-18:(OI)(CI)F", "/grant",
                         "*S-1-5-32-544:(OI)(CI)F", "/grant", "*S-1-5-20:(OI)(CI)M", "/grant",
                         "*S-1-5-11:(OI)(CI)(RX)"};

// Both inserts go to the front, so they run in reverse: first the target, then the program.
// cmd("d", {"/T"}) gives icacls, d, /T.
Argv cmd(const std::string& target, Argv rest) {
  rest.insert(rest.begin(), target);
  rest.insert(rest.begin(), "icacls");
  return rest;
}

TEST(DataDirACLs, TheIcaclsTableInOrder) {
  TempDir tmp;
  const std::string data = tmp.path() + "\\Tandril";
  const std::string updates = data + "\\updates";
  fs::create_directories(updates);
  std::ofstream(updates + "\\old-setup.exe") << "x";
  std::ofstream(data + "\\config.yaml") << "tenants: []\n";
  RecordingRunner runner;
  ASSERT_TRUE(service::NewDataDirPermissions({.runner = &runner})->Apply(data));
  // Comparing whole vectors fixes the order and number of the runs as well as their arguments. The
  // failure test below relies on this numbering from 1 to 5.
  EXPECT_EQ(runner.calls, (std::vector<Argv>{
                              cmd(data, {"/setowner", "*S-1-5-32-544"}),
                              cmd(data, grantsData),
                              cmd(data + "\\config.yaml", {"/grant", "*S-1-5-4:(M)"}),
                              cmd(updates, {"/setowner", "*S-1-5-32-544", "/T"}),
                              cmd(updates, grantsUpdates),
                          }));
  EXPECT_TRUE(fs::is_directory(updates));
  EXPECT_FALSE(fs::exists(updates + "\\old-setup.exe")) << "emptied on every install";
}

TEST(DataDirACLs, WithoutConfigThereIsNoGrantAndTheDirectoryIsCreated) {
  TempDir tmp;
  // Two levels are missing here, "a" and "Tandril", so Apply has to create the parent as well.
  const std::string data = tmp.path() + "\\a\\Tandril";
  RecordingRunner runner;
  ASSERT_TRUE(service::NewDataDirPermissions({.runner = &runner})->Apply(data));
  // Without config.yaml the third of the five runs drops out, and the owner change of the updates
  // directory moves up to index 2. Element 1 of a run is its target path.
  ASSERT_EQ(runner.calls.size(), 4u);
  EXPECT_EQ(runner.calls[2][1], data + "\\updates");
  EXPECT_TRUE(fs::is_directory(data + "\\updates"));
  EXPECT_TRUE(service::NewDataDirPermissions({.runner = &runner})->GrantConfigWritable(data));
  EXPECT_EQ(runner.calls.size(), 4u) << "the grant of a missing config.yaml runs nothing";
}

// Runs 1 and 3 may fail without failing Apply, and all five runs still take place. A failure of
// run 2, 4 or 5 ends Apply at once, so the number of recorded calls equals failCall.
TEST(DataDirACLs, WhichFailuresFailTheInstall) {
  struct Case {
    size_t failCall;
    std::string want;  // empty: only logged
  } cases[] = {
      {1, ""},  // owner
      {2, "icacls failed: exit status 5 (output: Access is denied.)"},
      {3, ""},  // config.yaml
      {4, "set the updates directory owner: exit status 5 (output: Access is denied.)"},
      {5, "tighten the updates directory ACL: exit status 5 (output: Access is denied.)"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string data = tmp.path();
    // Keeps the config.yaml grant in the sequence; without the file, run 3 would already be the
    // owner change of the updates directory.
    std::ofstream(data + "\\config.yaml") << "x";
    RecordingRunner runner;
    runner.failCall = c.failCall;
    log::Capture logs;
    auto st = service::NewDataDirPermissions({.runner = &runner})->Apply(data);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.failCall;
      EXPECT_EQ(runner.calls.size(), 5u);
    } else {
      ASSERT_FALSE(st) << c.failCall;
      EXPECT_EQ(st.error().Message(), c.want);
      EXPECT_EQ(runner.calls.size(), c.failCall);
    }
  }
  {
    // Called directly, the same grant reports its failure to the caller, whereas Apply only logs
    // it.
    TempDir tmp;
    std::ofstream(tmp.path() + "\\config.yaml") << "x";
    RecordingRunner runner;
    runner.failCall = 1;
    auto st = service::NewDataDirPermissions({.runner = &runner})->GrantConfigWritable(tmp.path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "icacls grant on " + tmp.path() + "\\config.yaml: exit status 5 (output: Access is denied.)");
  }
}

TEST(DataDirACLs, OwnerFailureIsLoggedWithTheOutput) {
  TempDir tmp;
  RecordingRunner runner;
  runner.failCall = 1;
  log::Capture logs;
  ASSERT_TRUE(service::NewDataDirPermissions({.runner = &runner})->Apply(tmp.path()));
  auto warn = logs.Find("failed to set data dir owner");
  ASSERT_EQ(warn.size(), 1u);
  // The log entry keeps the exit status and the output in separate fields, and the fake's trailing
  // line break is trimmed from the output.
  EXPECT_EQ(warn[0].Text("err"), "exit status 5");
  EXPECT_EQ(warn[0].Text("output"), "Access is denied.");
}

}  // namespace
}  // namespace tandril::testing

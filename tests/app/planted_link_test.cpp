// A member of the desktop group can plant a symbolic link in the shared data
// directory at every name the service (root) writes. Whatever the link points
// at must stay byte for byte as it was: each write either refuses with an
// error that names the path, or replaces the link itself.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "config/config.h"
#include "datadir/status_writer.h"
#include "jtl/pending_registration.h"
#include "logging/log.h"
#include "logging/rotating_file.h"
#include "logging/setup.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "service/control.h"
#include "service/factory_reset.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "update/available.h"
#include "update/nag_state.h"

namespace tandril {
namespace {

using tandril::testing::ModeOf;
using tandril::testing::ReadAll;

namespace fs = std::filesystem;

// Each test gets its own tree: `data` is the shared data directory, and `outside` beside it holds
// what the links point at. SetUp leaves exactly two files in `outside`, and the first test counts
// them, so a further file added there must be added to that count.
class PlantedLink : public ::testing::Test {
 protected:
  tandril::testing::TempDir tmp_;
  void SetUp() override {
    root = tmp_.Path();
    data = root / "Tandril";
    outside = root / "outside";
    fs::create_directories(data);
    fs::create_directories(outside);
    victim = outside / "shadow";
    // The tests compare both this text and the mode 0600 set next, so a write that goes through a
    // link shows up either as changed content or as a changed mode.
    std::ofstream(victim, std::ios::binary) << "root:$6$secret:19000::::::\n";
    ::chmod(victim.c_str(), 0600);
    ::setenv("TANDRIL_MACHINE_ID_FILE", (outside / "machine-id").c_str(), 1);
    // Kept outside `data`, so it survives when the first test empties that directory before each
    // row. It is the second of the two entries counted there.
    std::ofstream(outside / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  }
  // The variable belongs to the whole process and would otherwise still point into this test's
  // folder when the next test runs.
  void TearDown() override { ::unsetenv("TANDRIL_MACHINE_ID_FILE"); }

  fs::path root, data, outside, victim;
};

// `refused` means that the write returns an error naming the path and leaves the link in place;
// `replaced` means that it succeeds and a regular file stands where the link was.
enum class Outcome { refused, replaced };

// One name to plant a link at and the writer that uses it. The writer gets the data directory, not
// the link's path, so it has to arrive at the same name by itself; if a replacing writer used
// another name, the link would still be there and the row would fail.
struct Case {
  const char* name;  // below the data directory
  bool folder;       // a link to the outside folder, not to the file
  Outcome want;
  std::function<Status(const fs::path& data)> write;
};

// The lock is a local object and is gone on return, so what the test examines afterwards is the
// file left at that name.
Status lockService(const fs::path& data) {
  auto lock = platform::FileLock::TryAcquire((data / service::serviceLockFileName).string());
  if (!lock) return Fail(lock.error());
  return {};
}

// Takes the folder of the status file rather than the data root, because it serves both the
// top-level file and the one below tenants/shop.
Status writeStatus(const fs::path& dir) {
  datadir::SyncStatus s;
  s.Status = datadir::SyncState::Idle;
  return datadir::StatusWriter((dir / datadir::statusFileName).string()).Write(s);
}

Status writeUpdate(const fs::path& data) {
  update::Available a;
  a.version = "2.0.0";
  a.installerPath = (data / "updates" / "2.0.0" / "tandril-setup.exe").string();
  a.verified = true;
  return update::SaveAvailable(data.string(), a);
}

Status writeNag(const fs::path& data) {
  update::NagState n;
  n.version = "2.0.0";
  return update::SaveNagState(data.string(), n);
}

Status writeKept(const fs::path& data) {
  service::KeptJTLCredentials kept;
  kept.Tenants.push_back({"default", "http://127.0.0.1:5883/api/eazybusiness/", "onpremise", "tandril/v1", "1.0",
                          "protected-key", "protected-code"});
  return service::WriteJTLCredentials(data.string(), kept);
}

// The folder here is a real one, since the planted link is the log file itself. The constructor
// gives no result to check, so a refused open has to come out of Write.
Status appendLog(const fs::path& data) {
  fs::create_directories(data / "logs");
  log::RotatingFile::Options o;
  o.path = (data / "logs" / "tandril.log").string();
  log::RotatingFile f(o);
  return f.Write("{\"msg\":\"service starting\"}\n");
}

// The service's log set-up: a folder it cannot trust sends the records to standard error.
Status setUpLogs(const fs::path& data) {
  log::Capture before;  // puts the test's logger back afterwards
  // Set-up hands back a log object even when it falls back to standard error, so its return value
  // does not tell whether the folder was refused.
  auto logs = log::Setup((data / "logs").string(), "info", 10, 7, 7);
  (void)logs.Close();
  // Turns the captured fallback record into an error carrying its "err" text, which lets the table
  // treat this case like the other writers. Without such a record the set-up counts as successful.
  if (auto found = before.Find("failed to create log directory, falling back to stderr"); !found.empty())
    return Fail(found.front().Text("err"));
  return {};
}

Status writePending(const fs::path& data) {
  return jtl::SavePendingRegistration(data.string(), {.BaseURL = "http://127.0.0.1:5883/api/eazybusiness/",
                                                      .ChallengeCode = "code",
                                                      .RegistrationID = "reg-1",
                                                      .AppID = "tandril/v1",
                                                      .StartedAt = NowUTC()});
}

Status saveConfig(const fs::path& data) {
  return config::Save((data / "config.yaml").string(), config::DefaultConfig());
}

TEST_F(PlantedLink, TheTargetStaysUnchangedAtEveryNameTheServiceWrites) {
  // The two log rows expect a refusal, the others a replacement. "logs" is the one row that links
  // to the folder, where a log file created through the link would appear as a third entry.
  const Case cases[] = {
      // The name is the service's: a link there would keep it from starting.
      {"service.lock", false, Outcome::replaced, lockService},
      {"status.json", false, Outcome::replaced, writeStatus},
      {"tenants/shop/status.json", false, Outcome::replaced,
       [](const fs::path& d) { return writeStatus(d / "tenants" / "shop"); }},
      {"update.json", false, Outcome::replaced, writeUpdate},
      {"nag.json", false, Outcome::replaced, writeNag},
      {"jtl-credentials-kept.yaml", false, Outcome::replaced, writeKept},
      {"logs/tandril.log", false, Outcome::refused, appendLog},
      {"logs", true, Outcome::refused, setUpLogs},
      {"pending_registration.json", false, Outcome::replaced, writePending},
      {"config.yaml", false, Outcome::replaced, saveConfig},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from an empty data directory. Without this the real "logs" folder made for
    // "logs/tandril.log" would still exist in the next row, and creating the link "logs" would
    // throw. remove_all deletes links themselves and does not follow them, so `outside` is kept.
    fs::remove_all(data);
    fs::create_directories(data / "tenants" / "shop");
    const fs::path at = data / c.name;
    // Needed for nested names: "logs/tandril.log" gets a real "logs" folder to hold the link. For
    // names directly below `data` it does nothing.
    fs::create_directories(at.parent_path());
    if (c.folder)
      fs::create_directory_symlink(outside, at);
    else
      fs::create_symlink(victim, at);

    auto st = c.write(data);

    // Checked before the outcomes are told apart, because the target must be unchanged in both and
    // a failed ASSERT below leaves the whole test, with the remaining rows.
    EXPECT_EQ(ReadAll(victim), "root:$6$secret:19000::::::\n");
    EXPECT_EQ(ModeOf(victim), 0600);
    // The two are "shadow" and "machine-id" from SetUp.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2)
        << "nothing new in the folder behind the link";
    if (c.want == Outcome::refused) {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().Message().find(at.string()), std::string::npos) << st.error().Message();
      EXPECT_TRUE(fs::is_symlink(at)) << "left for the operator to see";
    } else {
      ASSERT_TRUE(st) << st.error().Message();
      // Both checks are needed: is_regular_file follows links, so a link still pointing at the
      // victim would pass it, while is_symlink looks at the name itself.
      EXPECT_FALSE(fs::is_symlink(at));
      EXPECT_TRUE(fs::is_regular_file(at));
    }
  }
}

TEST_F(PlantedLink, ALinkAtTheStatusFilesFormerTemporaryNameIsNeverTouched) {
  // Temporary files get new random names: a link at the name once used is never opened.
  const fs::path dir = data / "tenants" / "shop";
  fs::create_directories(dir);
  fs::create_symlink(victim, dir / "status.json.tmp");
  ASSERT_TRUE(writeStatus(dir));
  EXPECT_EQ(ReadAll(victim), "root:$6$secret:19000::::::\n");
  EXPECT_EQ(ModeOf(victim), 0600) << "the old writer also made the target 0644";
  EXPECT_TRUE(fs::is_symlink(dir / "status.json.tmp"));
  // The new file is 0644 while the link's target kept 0600, so the mode was given to the new file
  // and not applied through the link.
  EXPECT_EQ(ModeOf(dir / "status.json"), 0644);
}

TEST_F(PlantedLink, ALogsFolderAnotherUserMadeInAdvanceIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
  fs::create_directories(data / "logs");
  // Any owner other than the user running the test will do.
  ASSERT_EQ(::chown((data / "logs").c_str(), 65534, 65534), 0);
  auto st = setUpLogs(data);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("belongs to another user"), std::string::npos) << st.error().Message();
  EXPECT_FALSE(fs::exists(data / "logs" / "tandril.log"));
}

}  // namespace
}  // namespace tandril

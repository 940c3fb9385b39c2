/*
 * Tests the tray's menu actions through what they leave behind: files in a tenant's folder,
 * message boxes, log records and started processes. Re-export and sync actions write a command
 * file, and readAndClearCommand takes it out again, so the writing and the reading side are held
 * to one format. Box answers are queued before the action runs, because a box takes the next
 * queued answer the moment it is shown. Processes are only recorded, and the starter's failStart
 * and noExecutable flags bring about the failure paths.
 */
#include "ui/tray/tray_commands.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "datadir/commands.h"
#include "logging/log.h"
#include "tray_fixtures.h"

namespace tandril::ui {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The error_code overload turns a directory that cannot be opened into an empty list instead of an
// exception. An empty result therefore does not prove that the directory exists; a test that cares
// must ask fs::exists as well.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

class TrayCommands : public ::testing::Test {
 protected:
  // Only "shop-de" gets a folder. The tests that use "gone" rely on its folder being absent to
  // make the write fail.
  void SetUp() override { fs::create_directories(tenantDir(data, "shop-de")); }
  TempDir data;
  Boxes boxes;
  log::Capture logs;
};

TEST_F(TrayCommands, ReexportAsksFirstAndOnlyYesWritesTheCommand) {
  struct {
    TrayItem item;
    datadir::CommandType type;
    const char* title;
    // Compared with the whole text of the box, so any change of wording has to be made here too.
    const char* bodyStart;
  } cases[] = {
      {TrayItem::ReexportAll, datadir::CommandType::ReexportAllLocal, "Re-export all synced orders?",
       "This re-sends every order already synced for tenant \"shop-de\" to Veltra, using the payloads stored "
       "locally.\n\nIt does not re-read anything from JTL, so a mapping change will NOT be picked up. Use \"full "
       "refresh from JTL\" for that.\n\nContinue?"},
      {TrayItem::ReexportFull, datadir::CommandType::ReexportFullJTL, "Re-export with a full refresh from JTL?",
       "This re-reads EVERY order for tenant \"shop-de\" from JTL, re-maps it and re-sends all of it to "
       "Veltra.\n\nOn a large installation this takes a long time and makes one JTL request per order. Normal "
       "syncing waits until it finishes.\n\nContinue?"},
      {TrayItem::RecoverRefused, datadir::CommandType::RecoverRefusedOrders, "Re-export orders with validation errors?",
       "Reads the rejected orders for \"shop-de\" again from JTL and sends each one once.\n\nAnything still "
       "rejected stays in the list.\n\nContinue?"},
  };
  const std::string dir = tenantDir(data, "shop-de");
  // The cases share one folder and one box recorder. Each case ends with its command read and
  // removed, which is what lets the next one expect an empty folder after its refusals.
  for (const auto& c : cases) {
    SCOPED_TRACE(ToText(c.type));
    // Hides the fixture's capture so that the count of cancellations starts at zero. One capture
    // for all cases would hold 2, then 4, then 6 records.
    log::Capture logs;
    // No, and a box closed without an answer: nothing is written.
    boxes.Clear();
    // The order matters: the first two calls below use up No and the unanswered box, and the third
    // call gets Yes.
    for (int answer : {mb::IdNo, 0, mb::IdYes}) boxes.SetNextAnswer(answer);
    EXPECT_FALSE(startReexport(data.path(), "shop-de", ReexportFor(c.item)));
    EXPECT_FALSE(startReexport(data.path(), "shop-de", ReexportFor(c.item)));
    EXPECT_TRUE(filesIn(dir).empty());
    EXPECT_EQ(logs.Find("re-export cancelled by the operator").size(), 2u);

    EXPECT_TRUE(startReexport(data.path(), "shop-de", ReexportFor(c.item)));
    // Three calls, three boxes: a successful write adds no box of its own after the question.
    ASSERT_EQ(boxes.Boxes().size(), 3u);
    EXPECT_EQ(boxes.Boxes()[0].title, c.title);
    EXPECT_EQ(boxes.Boxes()[0].text, c.bodyStart);
    // Yes/No, the warning icon, No as the default.
    EXPECT_EQ(boxes.Boxes()[0].flags, 0x134u);

    auto files = filesIn(dir);
    // Exactly one file also means that no temporary file stays beside the command.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with("command-") && files[0].ends_with(".json")) << files[0];
    EXPECT_EQ(ReadAll(dir + "/" + files[0]), "{\"type\":\"" + std::string(ToText(c.type)) + "\"}");
    // The engine takes it, and it is gone.
    auto cmd = datadir::readAndClearCommand(dir);
    // Stops the test here if nothing was read, since the next line dereferences the result.
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->Type, c.type);
    EXPECT_TRUE(filesIn(dir).empty());
  }
}

// The tenant is checked before the question is asked: the single box is the error, and no answer
// was queued for it.
TEST_F(TrayCommands, ReexportWithoutATenantSaysSoAndWritesNothing) {
  EXPECT_FALSE(startReexport(data.path(), "", ReexportFor(TrayItem::ReexportFull)));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "No tenant selected");
  EXPECT_EQ(boxes.Boxes()[0].text, "Select a tenant from the tray menu before starting a re-export.");
  EXPECT_EQ(boxes.Boxes()[0].flags, mb::IconError);
  auto warn = logs.Find("re-export clicked with no active tenant");
  ASSERT_EQ(warn.size(), 1u);
  // The record carries the command's name, so the log tells which of the re-export items was
  // clicked.
  EXPECT_EQ(warn[0].Text("command"), "reexport_full_jtl");
}

TEST_F(TrayCommands, ACommandThatCannotBeWrittenIsToldAndLeavesNoFile) {
  // The tenant folder is missing (a tenant the service never built).
  boxes.SetNextAnswer(mb::IdYes);
  EXPECT_FALSE(startReexport(data.path(), "gone", ReexportFor(TrayItem::ReexportAll)));
  // Box 0 is the confirmation, answered with Yes, and box 1 reports the failed write. The folder
  // is not checked before the operator is asked.
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].title, "Could not send the request");
  const std::string prefix = "The command could not be written to " + tenantDir(data, "gone") + ":\n\n";
  EXPECT_TRUE(boxes.Boxes()[1].text.starts_with(prefix)) << boxes.Boxes()[1].text;
  EXPECT_GT(boxes.Boxes()[1].text.size(), prefix.size()) << "the system's reason follows";
  EXPECT_EQ(boxes.Boxes()[1].flags, mb::IconError);
  EXPECT_EQ(logs.Find("create command file").size(), 1u);
  // The write must not create the folder on its own, or a tenant that was never built would appear
  // to exist.
  EXPECT_FALSE(fs::exists(tenantDir(data, "gone")));
  // The failed command must not end up with another tenant either.
  EXPECT_EQ(filesIn(tenantDir(data, "shop-de")), std::vector<std::string>{});
}

// Files may be created but not written: the process's file size limit is 0.
class NoFileGrowth {
 public:
  NoFileGrowth() {
    // A write beyond the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, which is the path under test.
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Starts from a copy so that the hard limit stays as it was. Only the soft limit drops to 0,
    // and an unprivileged process may raise that again up to the hard limit.
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // Undoes both settings in reverse order. They hold for the whole process, not just for the code
  // under test, so the object should live no longer than the one call that needs it.
  ~NoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Comes after the limit is restored: with the default action back while the limit is still 0,
    // any write to a file could end the process.
    std::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};

TEST_F(TrayCommands, ACommandThatFailsHalfWrittenIsToldAndRemoved) {
  const std::string dir = tenantDir(data, "shop-de");
  // Starts as true so that the false expected below can only come from writeCommand.
  bool written = true;
  {
    // The block ends before the first expectation, so the limit is lifted again by the time a
    // failure has to be written out, perhaps to a file.
    NoFileGrowth limit;
    // Called directly, without startReexport, so no confirmation comes first and box 0 is already
    // the error.
    written = ui::writeCommand(dir, datadir::CommandType::ReexportAllLocal);
  }
  EXPECT_FALSE(written);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Could not send the request");
  EXPECT_FALSE(boxes.Boxes()[0].text.empty());
  EXPECT_EQ(boxes.Boxes()[0].text.find("The command could not be written to"), std::string::npos)
      << "the file was created: the error alone is shown";
  EXPECT_EQ(boxes.Boxes()[0].flags, mb::IconError);
  // A different message from the "create command file" of a missing folder, so the log tells the
  // two failures apart.
  EXPECT_EQ(logs.Find("write command file").size(), 1u);
  EXPECT_TRUE(filesIn(dir).empty()) << "the engine must never find half a command";
}

// A sync is written without a question, unlike the re-exports. The status line changes at once,
// before any service has read the command.
TEST_F(TrayCommands, SyncNowWritesASyncCommandAndSaysSo) {
  const std::string dir = tenantDir(data, "shop-de");
  TrayMenuState m = InitialMenu({"shop-de"}, "1.0.0");
  syncNow(m, data.path(), "shop-de");
  auto files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("command-") && files[0].ends_with(".json")) << files[0];
  EXPECT_EQ(ReadAll(dir + "/" + files[0]), R"({"type":"sync_now"})");
  EXPECT_FALSE(fs::exists(dir + "/sync_now.trigger")) << "the trigger is only read, for older trays";
  EXPECT_EQ(m[TrayItem::Status].title, "Status: sync requested…");
  ASSERT_EQ(logs.Find("sync trigger sent").size(), 1u);
  EXPECT_EQ(logs.Find("sync trigger sent")[0].Text("tenant"), "shop-de");
  // Pressed again before the service took it: each press is a request of its own.
  syncNow(m, data.path(), "shop-de");
  // The first command is still unread, so two files show that the second press neither replaced it
  // nor clashed with its name.
  EXPECT_EQ(filesIn(dir).size(), 2u);
  // Each read takes one command and removes its file, so two presses need two reads before the
  // folder is empty.
  for (int i = 0; i < 2; ++i) {
    auto cmd = datadir::readAndClearCommand(dir);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->Type, datadir::CommandType::SyncNow);
  }
  EXPECT_TRUE(filesIn(dir).empty());
}

// The status line may say "sync requested" only after the command was written; on both failures it
// keeps its initial text.
TEST_F(TrayCommands, SyncNowWithoutTenantOrFolderOnlyLogs) {
  TrayMenuState m = InitialMenu({}, "1.0.0");
  syncNow(m, data.path(), "");
  EXPECT_EQ(logs.Find("sync now clicked with no active tenant").size(), 1u);
  EXPECT_EQ(m[TrayItem::Status].title, "Status: Starting...");

  syncNow(m, data.path(), "gone");
  EXPECT_EQ(logs.Find("failed to write the sync command").size(), 1u);
  EXPECT_EQ(m[TrayItem::Status].title, "Status: Starting...") << "nothing was requested";
}

// Settings and re-import windows are the same program started again with an argument. An empty
// tenant leaves the second argument out rather than passing an empty one.
TEST_F(TrayCommands, WindowsStartAsChildrenOfThisProgram) {
  FakeStarter s;
  launchSettings(s);
  launchResync(s, "shop-de");
  launchResync(s, "");
  ASSERT_EQ(s.started.size(), 3u);
  EXPECT_EQ(s.started[0].program, "/opt/tandril/tandril");
  EXPECT_EQ(s.started[0].args, std::vector<std::string>{"--settings"});
  EXPECT_EQ(s.started[1].args, (std::vector<std::string>{"--resync", "shop-de"}));
  EXPECT_EQ(s.started[2].args, std::vector<std::string>{"--resync"});

  s.failStart = true;
  launchResync(s, "shop-de");
  launchSettings(s);
  EXPECT_EQ(logs.Find("launch resync window").size(), 1u);
  EXPECT_EQ(logs.Find("launch settings").size(), 1u);
  // Set on top of failStart: the failed lookup of the program's own path is still logged as such,
  // under its own message.
  s.noExecutable = true;
  launchSettings(s);
  EXPECT_EQ(logs.Find("locate executable").size(), 1u);
}

TEST_F(TrayCommands, ViewLogsOpensAnExistingLogOnly) {
  FakeStarter s;
  const std::string path = data.file("tandril.log");
  openLogFile(s, path);
  EXPECT_TRUE(s.started.empty());
  auto missing = logs.Find("log file not found");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].Text("path"), path);
  // The reason travels in the record's "err" field, next to the path that was tried.
  EXPECT_NE(missing[0].Get("err"), nullptr);

  data.write("tandril.log", "{}\n");
  openLogFile(s, path);
  ASSERT_EQ(s.started.size(), 1u);
  EXPECT_EQ(s.started[0].program, LogViewer());
  EXPECT_EQ(s.started[0].args, std::vector<std::string>{path});

  // The file exists by now, so this reaches the viewer's own failure to start, which has a message
  // separate from that of a missing log.
  s.failStart = true;
  openLogFile(s, path);
  EXPECT_EQ(logs.Find("failed to open log file").size(), 1u);

  config::Config cfg;
  cfg.Logging.Directory = "/var/lib/Tandril/logs";
  EXPECT_EQ(ServiceLogPath(cfg), "/var/lib/Tandril/logs/tandril.log");
}

// NagProcess counts a prompt as open from a successful start until its exit callback runs. The
// fake keeps these callbacks in exits, in the order of the starts, so calling exits[0] closes the
// first prompt.
TEST_F(TrayCommands, OneUpdatePromptAtATime) {
  FakeStarter s;
  NagProcess nag(s);
  EXPECT_TRUE(nag.launch());
  EXPECT_FALSE(nag.launch()) << "the prompt is still open";
  ASSERT_EQ(s.started.size(), 1u);
  EXPECT_EQ(s.started[0].args, std::vector<std::string>{"--update-nag"});
  s.exits[0]();  // the user closed it
  EXPECT_FALSE(nag.running());
  EXPECT_TRUE(nag.launch());

  // The second prompt has to end first; otherwise launch would refuse because one is open, and the
  // failed start would not be reached.
  s.exits[1]();
  s.failStart = true;
  EXPECT_FALSE(nag.launch());
  EXPECT_EQ(logs.Find("launch update nag").size(), 1u);
  EXPECT_FALSE(nag.running()) << "a failed start lets a later check try again";
  // Cleared so that the next refusal can come only from the executable that is not found.
  s.failStart = false;
  s.noExecutable = true;
  EXPECT_FALSE(nag.launch());
  EXPECT_EQ(logs.Find("locate executable").size(), 1u);
  EXPECT_FALSE(nag.running());
}

}  // namespace
}  // namespace tandril::ui

#include "datadir/commands.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>

#include "logging/log.h"
#include "support/temp_dir.h"

namespace tandril::datadir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Commands : public ::testing::Test {
 protected:
  tandril::testing::TempDir tmp_;
  void SetUp() override { dir = tmp_.Path(); }
  fs::path write(const std::string& name, const std::string& content, fs::file_time_type::duration age = 10s) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    return p;
  }
  fs::path dir;
};

TEST_F(Commands, OldestFirstThenPathBytes) {
  write("command-b.json", R"({"type":"sync_now"})", 20s);
  write("command-a.json", R"({"type":"sync_now"})", 5s);
  auto same = fs::file_time_type::clock::now() - 30s;
  write("command.json", "{}");
  write("command-17.json", "{}");
  fs::last_write_time(dir / "command.json", same);
  fs::last_write_time(dir / "command-17.json", same);
  write("command.txt", "{}");
  write("other-1.json", "{}");
  auto files = commandFiles(dir.string());
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(fs::path(files[0]).filename(), "command-17.json") << "the hyphen sorts before the dot";
  EXPECT_EQ(fs::path(files[1]).filename(), "command.json");
  EXPECT_EQ(fs::path(files[2]).filename(), "command-b.json");
  EXPECT_EQ(fs::path(files[3]).filename(), "command-a.json");
}

TEST_F(Commands, ReadsOnePerCallWithBOMAndArguments) {
  write("command-1.json", "\xEF\xBB\xBF{\"type\":\"reexport_all_local\"}", 20s);
  write("command-2.json", R"({"type":"resync_range_jtl","from":"2024-01-01","to":"2024-01-31","force":true})", 10s);
  auto first = readAndClearCommand(dir.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, CommandType::ReexportAllLocal);
  EXPECT_FALSE(fs::exists(dir / "command-1.json"));
  auto second = readAndClearCommand(dir.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (Command{CommandType::ResyncRangeJTL, "2024-01-01", "2024-01-31", true}));
  EXPECT_FALSE(readAndClearCommand(dir.string()));
}

TEST_F(Commands, UnknownAndMalformedFilesAreDeletedWithWarnings) {
  struct Case {
    const char* content;
    const char* record;
    const char* type;  // the "type" the unknown-type record names
  } cases[] = {
      {R"({"type":"purge"})", "ignoring unknown command type", "purge"},
      // Texts are exact: the writers of both processes spell them so.
      {R"({"type":"SYNC_NOW"})", "ignoring unknown command type", "SYNC_NOW"},
      {R"({"type":"sync_now "})", "ignoring unknown command type", "sync_now "},
      {R"({"from":"2024-01-01"})", "ignoring unknown command type", ""},
      {R"({"type":5})", "ignoring malformed command file", nullptr},
      {R"({"type":"purge","force":"yes"})", "ignoring malformed command file", nullptr},
      {R"([1,2])", "ignoring malformed command file", nullptr},
      {R"({"type":)", "ignoring malformed command file", nullptr},
      // A number no double holds is a malformed file, not the end of the service.
      {R"({"type":"sync_now","x":1e400})", "ignoring malformed command file", nullptr},
  };
  for (const auto& c : cases) {
    log::Capture logs;
    write("command-x.json", c.content, 4s);
    EXPECT_FALSE(readAndClearCommand(dir.string())) << c.content;
    EXPECT_FALSE(fs::exists(dir / "command-x.json")) << c.content;
    auto found = logs.Find(c.record);
    ASSERT_EQ(found.size(), 1u) << c.content;
    if (c.type) {
      EXPECT_EQ(found[0].Text("type"), c.type) << c.content;
    }
  }
}

#ifndef _WIN32  // links and named pipes in a folder are a POSIX matter; the Windows reader's own tests cover links
TEST_F(Commands, ALinkOrAPipeIsConsumedUnreadWithoutStoppingTheEngine) {
  // A desktop user's link to a file only the service may read, and a pipe nobody writes to.
  const fs::path secret = dir / "secret";
  std::ofstream(secret) << "root:$6$hash:19000::::::\n";
  fs::create_symlink(secret, dir / "command-1.json");
  ASSERT_EQ(::mkfifo((dir / "command-2.json").c_str(), 0644), 0);
  log::Capture logs;
  EXPECT_FALSE(readAndClearCommand(dir.string()));
  EXPECT_FALSE(readAndClearCommand(dir.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "command-1.json")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "command-2.json")));
  EXPECT_TRUE(fs::exists(secret)) << "only the link goes";
  for (const auto& r : logs.Records())
    for (const auto& a : r.attrs) EXPECT_EQ(r.Text(a.key).find("hash"), std::string::npos) << r.Text(a.key);
}
#endif

// A folder cannot be removed: taken as a command it would be the oldest one in
// every cycle, ask for a cycle every 5 s and keep every later command waiting.
TEST_F(Commands, FoldersNamedLikeCommandsOrTriggersAreSkippedAndLoggedOnce) {
  log::Capture logs;
  const char* names[] = {"command-0.json", "command.json", syncNowTriggerName, reloadTriggerName};
  for (const char* name : names) fs::create_directories(dir / name / "inside");
  TriggerChecker trigger((dir / syncNowTriggerName).string());
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(cycleRequested(dir.string()));
    EXPECT_FALSE(reloadPending(dir.string()));
    EXPECT_FALSE(trigger.Pending());
    EXPECT_FALSE(trigger.CheckAndClear());
    EXPECT_TRUE(commandFiles(dir.string()).empty());
    EXPECT_FALSE(readAndClearCommand(dir.string()));
  }

  write("command-1.json", R"({"type":"reexport_all_local"})", 5s);
  EXPECT_TRUE(cycleRequested(dir.string()));
  auto cmd = readAndClearCommand(dir.string());
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Type, CommandType::ReexportAllLocal);
  EXPECT_FALSE(cycleRequested(dir.string()));

  for (const char* name : names) EXPECT_TRUE(fs::is_directory(dir / name / "inside")) << name << " is left alone";
  auto skipped = logs.Find("skipping a folder named like a command or trigger file");
  ASSERT_EQ(skipped.size(), 4u) << "each once, however often it is seen";
  std::set<std::string> logged;
  for (const auto& r : skipped) logged.insert(r.Text("path"));
  EXPECT_EQ(logged, (std::set<std::string>{"command-0.json", "command.json", "sync_now.trigger", "reload.trigger"}));
}

TEST_F(Commands, HalfWrittenFileWaitsForItsWriter) {
  log::Capture logs;
  write("command-x.json", R"({"type":)", 1s);
  EXPECT_FALSE(readAndClearCommand(dir.string()));
  EXPECT_TRUE(fs::exists(dir / "command-x.json"));
  auto waiting = logs.Find("command file looks incomplete, waiting for the writer");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].Text("path"), "command-x.json");
}

TEST_F(Commands, TriggersAndRequests) {
  TriggerChecker trig((dir / syncNowTriggerName).string());
  EXPECT_FALSE(cycleRequested(dir.string()));
  EXPECT_FALSE(trig.CheckAndClear());
  write(syncNowTriggerName, "1");
  EXPECT_TRUE(cycleRequested(dir.string()));
  EXPECT_TRUE(trig.Pending());
  EXPECT_TRUE(trig.CheckAndClear());
  EXPECT_FALSE(trig.Pending());
  write(reloadTriggerName, "");
  EXPECT_TRUE(reloadPending(dir.string()));
  EXPECT_TRUE(cycleRequested(dir.string()));
}

// Every command type reads back from the text it is written as; those texts are
// what trays of every version write, so they are pinned here.
TEST(CommandJSON, EveryTypeRoundTripsThroughItsText) {
  const std::pair<CommandType, std::string> texts[] = {
      {CommandType::SyncNow, "sync_now"},
      {CommandType::ReexportAllLocal, "reexport_all_local"},
      {CommandType::ReexportRangeLocal, "reexport_range_local"},
      {CommandType::ReexportFullJTL, "reexport_full_jtl"},
      {CommandType::ResyncRangeJTL, "resync_range_jtl"},
      {CommandType::RecoverRefusedOrders, "recover_refused_orders"},
  };
  ASSERT_EQ(std::size(texts), std::size(commandTypeTexts));
  for (const auto& [type, text] : texts) {
    EXPECT_EQ(ToText(type), text);
    EXPECT_EQ(ParseCommandType(text), type) << text;
    const std::string json = MarshalCommand(Command{type, "", "", false});
    EXPECT_EQ(json, R"({"type":")" + text + R"("})");
    EXPECT_EQ(ParseCommand(json)->Type, type) << json;
  }
}

TEST(CommandJSON, AnUnknownTypeIsAnErrorThatNamesIt) {
  auto parsed = ParseCommandType("purge");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().Message(), R"(unknown command type "purge")");
  const auto* unknown = As<UnknownEnumText>(parsed.error());
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->text, "purge");

  auto file = ParseCommand("\xEF\xBB\xBF{\"type\":\"\"}");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Message(), R"(unknown command type "")");
  EXPECT_NE(As<UnknownEnumText>(file.error()), nullptr);
  auto wrongShape = ParseCommand(R"({"type":7})");
  ASSERT_FALSE(wrongShape);
  EXPECT_EQ(As<UnknownEnumText>(wrongShape.error()), nullptr) << "a type that is no text is a malformed file";
}

TEST(CommandJSON, OmitRulesAndValidity) {
  EXPECT_EQ(MarshalCommand({CommandType::SyncNow, "", "", false}), R"({"type":"sync_now"})");
  EXPECT_EQ(MarshalCommand({CommandType::ResyncRangeJTL, "2024-01-01", "2024-01-02", true}),
            R"({"type":"resync_range_jtl","from":"2024-01-01","to":"2024-01-02","force":true})");
  EXPECT_TRUE(isValidJSON("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(isValidJSON("{} {}"));
  EXPECT_FALSE(isValidJSON(""));
}

// What the tray and the resync window write is what the engine takes, one per call.
TEST_F(Commands, TheEngineReadsWhatTheWritersWrite) {
  log::Capture logs;
  ASSERT_TRUE(writeCommand(dir.string(), CommandType::ReexportFullJTL));
  auto first = readAndClearCommand(dir.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Command{CommandType::ReexportFullJTL, "", "", false}));

  ASSERT_TRUE(writeResyncCommand(dir.string(), "2026-01-02", "2026-01-31", true));
  EXPECT_EQ(logs.Find("date-range resync requested").size(), 1u);
  auto files = commandFiles(dir.string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(fs::path(files[0]).filename().string().starts_with("command-"));
  auto second = readAndClearCommand(dir.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (Command{CommandType::ResyncRangeJTL, "2026-01-02", "2026-01-31", true}));
  EXPECT_TRUE(commandFiles(dir.string()).empty()) << "read means consumed";

  EXPECT_FALSE(cycleRequested(dir.string()));
  ASSERT_TRUE(writeTrigger(dir.string(), syncNowTriggerName));
  EXPECT_TRUE(cycleRequested(dir.string()));
  EXPECT_TRUE(TriggerChecker((dir / syncNowTriggerName).string()).CheckAndClear());
  ASSERT_TRUE(writeTrigger(dir.string(), reloadTriggerName));
  EXPECT_TRUE(reloadPending(dir.string()));
}

TEST_F(Commands, AWriterThatCannotCreateItsFileSaysWhereAndLeavesNothing) {
  log::Capture logs;
  const fs::path notAFolder = dir / "tenant";
  std::ofstream(notAFolder) << "a file where the tenant folder should be";
  for (const fs::path& target : {notAFolder, dir / "missing"}) {
    auto st = writeResyncCommand(target.string(), "2026-01-02", "2026-01-31", false);
    ASSERT_FALSE(st) << target;
    EXPECT_TRUE(st.error().Message().starts_with("create command file in " + target.string() + ": "))
        << st.error().Message();
    EXPECT_NE(As<CommandFileNotCreated>(st.error()), nullptr) << "the tray tells this from a failed write";
  }
  EXPECT_TRUE(logs.Find("date-range resync requested").empty()) << "nothing was requested";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"tenant"});
}

}  // namespace
}  // namespace tandril::datadir

/*
 * These tests call Setup as a starting program would and check the logger it returns and installs
 * as the default. On the normal path they log a few records, close, and read tandril.log back as
 * JSON lines. On the failure paths they block the folder or the file, expect the error in the
 * logger that was in force before, and then check that the new logger writes to stderr. Since
 * Setup changes the process-wide default logger, the fixture saves it and puts it back.
 */
#include "logging/setup.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <nlohmann/json.hpp>

#include "fixtures.h"

namespace tandril::log {
namespace {

using namespace testing;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Default(); }
  void TearDown() override { SetDefault(saved_); }

  // Restored in TearDown, so that a logger writing into a deleted temporary folder does not stay
  // the default for later tests.
  std::shared_ptr<Logger> saved_;
  TempDir dir_;
};

TEST_F(SetupTest, CreatesTheFolderAndLogsJsonToTandrilLog) {
#ifndef _WIN32
  ::umask(022);
#endif
  // Neither level exists yet, so Setup has to create both, and the modes of both are checked. The
  // fixed umask keeps those modes independent of the shell that started the test.
  fs::path logDir = dir_.Path() / "data" / "logs";
  auto logs = log::Setup(logDir.string(), "debug", 10, 7, 7);
  ASSERT_TRUE(logs.logger);
  EXPECT_EQ(Default(), logs.logger);
#ifndef _WIN32  // Windows folders have access lists, not modes
  EXPECT_EQ(fs::status(logDir).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_.Path() / "data").permissions(), fs::perms(0755));
#endif

  Debug("details", {{"order_id", "7"}});
  Info("service starting", {{"version", "1.0.0"}});
  // Close comes before reading, so the file is complete when it is parsed.
  ASSERT_TRUE(logs.Close());

  auto lines = Lines(ReadAll(logDir / "tandril.log"));
  ASSERT_EQ(lines.size(), 2u);
  auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["level"], "DEBUG");
  EXPECT_EQ(first["order_id"], "7");
  auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["msg"], "service starting");
  EXPECT_EQ(second["version"], "1.0.0");
}

// Level names are matched by exact case. "Debug" is not recognised and gives info, so the debug
// record is missing from the file.
TEST_F(SetupTest, CapitalisedDebugLogsAtInfo) {
  auto logs = log::Setup(dir_.Path().string(), "Debug", 10, 7, 7);
  Debug("hidden");
  Info("shown");
  ASSERT_TRUE(logs.Close());
  auto lines = Lines(ReadAll(dir_.Path() / "tandril.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "shown");
}

TEST_F(SetupTest, SizeLimitIsInMegabytesOfTheGivenUnit) {
  UseBerlinTime();
  FakeTime clock(FromCivil(2024, 5, 1, 11, 4, 5, 0, 0).SystemTime());
  SetupOptions o;
  o.logDir = dir_.Path().string();
  o.level = "info";
  o.maxSizeMB = 2;
  // A tiny unit lets a few records fill a file; with real megabytes the test would have to write
  // far more. 2 * 150 gives the limit of 300 bytes.
  o.bytesPerMB = 150;  // 300 bytes
  o.maxBackups = 1;
  o.clock = &clock;
  auto logs = log::Setup(o);
  for (int i = 0; i < 20; ++i) {
    Info("order pushed", {{"order_id", i}});
    clock.Advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(logs.Close());
  auto names = Names(dir_.Path());
  ASSERT_EQ(names.size(), 2u);  // one backup kept, the live file
  // The clock runs from 13:04:05 to 13:04:24 while records are written, so the prefix fits
  // whichever rotation made the surviving backup. Whole-second steps keep the fraction at .000.
  EXPECT_TRUE(names[0].starts_with("tandril-2024-05-01T13-04-")) << names[0];
  EXPECT_TRUE(names[0].ends_with(".000.log.gz")) << names[0];
  EXPECT_EQ(names[1], "tandril.log");
  EXPECT_LE(ReadAll(dir_.Path() / "tandril.log").size(), 300u);
  for (const auto& line : Lines(ReadGzip(dir_.Path() / names[0])))
    EXPECT_EQ(nlohmann::json::parse(line)["msg"], "order pushed");
}

TEST_F(SetupTest, FolderThatCannotBeCreatedFallsBackToStderr) {
  std::ofstream(dir_.Path() / "plain-file") << "x";
  struct Case {
    fs::path dir;
    const char* what;
  } cases[] = {
      {dir_.Path() / "plain-file" / "logs", "below a regular file"},
      {dir_.Path() / "plain-file", "a regular file itself"},
      {fs::path(), "no folder named"},
  };
  for (const auto& c : cases) {
    // Declared outside the block because the logger is still used after the capture has ended.
    Installed logs;
    {
      Capture cap;  // the logger in force before Setup
      logs = log::Setup(c.dir.string(), "warn", 10, 7, 7);
      // The message goes to the earlier logger, since the new one is only being set up. One record
      // is expected, not one per attempt.
      auto recs = cap.Find("failed to create log directory, falling back to stderr");
      ASSERT_EQ(recs.size(), 1u) << c.what;
      EXPECT_EQ(recs[0].level, Level::Error);
      EXPECT_EQ(recs[0].Text("dir"), c.dir.string());
      EXPECT_TRUE(recs[0].Text("err").starts_with("mkdir " + c.dir.string() + ": ")) << recs[0].Text("err");
      EXPECT_EQ(Default(), logs.logger) << c.what;
    }
    // Close succeeds even though no file was ever opened.
    EXPECT_TRUE(logs.Close());

    ::testing::internal::CaptureStderr();
    // The level given to Setup applies to the fallback too: at warn, the info record must not
    // appear. Writing through logs.logger keeps the check independent of which logger is the
    // default by now.
    logs.logger->Write(Level::Info, "below the level", {});
    logs.logger->Write(Level::Warn, "still running", {{"tenant", "a"}});
    auto lines = Lines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u) << c.what;
    auto j = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(j["msg"], "still running");
    EXPECT_EQ(j["level"], "WARN");
    EXPECT_EQ(j["tenant"], "a");
  }
}

TEST_F(SetupTest, FolderWithoutRoomForTheFileFallsBackToStderr) {
  // The folder itself exists, so creating it succeeds and only opening the file fails. That gives
  // a different message, and it names the file's path rather than the folder.
  fs::create_directory(dir_.Path() / "tandril.log");  // the file cannot be opened
  Installed logs;
  {
    Capture cap;
    logs = log::Setup(dir_.Path().string(), "info", 10, 7, 7);
    auto recs = cap.Find("failed to open log file, falling back to stderr");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Text("path"), (dir_.Path() / "tandril.log").string());
    EXPECT_FALSE(recs[0].Text("err").empty());
  }
  ::testing::internal::CaptureStderr();
  logs.logger->Write(Level::Info, "still running", {});
  auto lines = Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "still running");
}

}  // namespace
}  // namespace tandril::log

/*
 * These tests drive RotatingFile against a real temporary folder and compare what lies on disk
 * with what was written: the live file's content, the backup names and the unpacked backups.
 * Nearly all of them run on a fake clock, so the timestamp in each backup name can be spelled out
 * exactly. Records have a fixed length, which lets a test state the byte count at which a rotation
 * is due. The folder is listed right after a call returns, so renaming, compressing and pruning
 * must be finished by then. The last two tests cover the fallback to stderr and several threads
 * writing through one object.
 */
#include "logging/rotating_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "fixtures.h"

namespace tandril::log {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// 2024-05-01T11:04:05.007Z, 13:04:05.007 in Berlin.
std::chrono::system_clock::time_point mayFirst() { return FromCivil(2024, 5, 1, 11, 4, 5, 7000000, 0).SystemTime(); }

// The length is 7 + 3 + 1 + 20 + 1, and the size limits in the tests are chosen around it. It
// holds for n up to 999; a fourth digit would make the record longer.
std::string record(int n) { return fmt::format("record {:03} {}\n", n, std::string(20, 'x')); }  // 32 bytes

class RotatingFileTest : public ::testing::Test {
 protected:
  // Backup names carry local time, so without a fixed zone the expected names would depend on the
  // machine running the test.
  void SetUp() override { UseBerlinTime(); }

  // Zero for maxBackups or maxAgeDays switches that limit off, so a test names only the limit it
  // is about. The options point at the fixture's clock, so a later Advance reaches a RotatingFile
  // that is already open.
  RotatingFile::Options options(int64_t maxBytes, int maxBackups = 0, int maxAgeDays = 0) {
    RotatingFile::Options o;
    o.path = (dir_.Path() / "tandril.log").string();
    o.maxBytes = maxBytes;
    o.maxBackups = maxBackups;
    o.maxAgeDays = maxAgeDays;
    o.clock = &clock_;
    return o;
  }
  fs::path live() const { return dir_.Path() / "tandril.log"; }
  fs::path at(const std::string& name) const { return dir_.Path() / name; }

  TempDir dir_;
  FakeTime clock_{mayFirst()};
};

TEST_F(RotatingFileTest, BackupNameIsLocalTimeBeforeTheExtension) {
  Time t = FromSystem(mayFirst()).Local();
  EXPECT_EQ(RotatingFile::BackupName("/var/log/x/tandril.log", t), "/var/log/x/tandril-2024-05-01T13-04-05.007.log");
  // The fraction is cut, not rounded: 999999999 ns gives .999. Rounding up would carry the name
  // into the next year.
  EXPECT_EQ(RotatingFile::BackupName("tandril.log", FromCivil(2024, 12, 31, 23, 59, 59, 999999999, 0)),
            "tandril-2024-12-31T23-59-59.999.log");
}

TEST_F(RotatingFileTest, RotatesWhenTheNextWriteWouldNotFit) {
  RotatingFile f(options(100));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Write(record(i)));  // 96 bytes: fits
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"tandril.log"});
  ASSERT_TRUE(f.Write(record(3)));  // 128 would be larger than 100

  // The expected lists are in byte order: '-' sorts before '.', so backups come ahead of
  // tandril.log.
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"tandril-2024-05-01T13-04-05.007.log.gz", "tandril.log"}));
  EXPECT_EQ(ReadGzip(at("tandril-2024-05-01T13-04-05.007.log.gz")), record(0) + record(1) + record(2));
  EXPECT_EQ(ReadAll(live()), record(3));
}

TEST_F(RotatingFileTest, ExactlyAtTheLimitStillFits) {
  RotatingFile f(options(64));
  ASSERT_TRUE(f.Write(record(0)));
  // 32 + 32 is exactly 64, so the limit itself is allowed and only a larger total rotates.
  ASSERT_TRUE(f.Write(record(1)));
  EXPECT_EQ(Names(dir_.Path()).size(), 1u);
  EXPECT_EQ(ReadAll(live()).size(), 64u);
}

TEST_F(RotatingFileTest, RotationsInOneMillisecondKeepEveryBackup) {
  RotatingFile f(options(1000));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.Write(record(i)));
    ASSERT_TRUE(f.Rotate());
  }
  // The clock stands still, so all three rotations ask for .007. The later ones move on by a
  // millisecond each, to .008 and .009, instead of overwriting a backup that is already there.
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{
                                    "tandril-2024-05-01T13-04-05.007.log.gz",
                                    "tandril-2024-05-01T13-04-05.008.log.gz",
                                    "tandril-2024-05-01T13-04-05.009.log.gz",
                                    "tandril.log",
                                }));
  EXPECT_EQ(ReadGzip(at("tandril-2024-05-01T13-04-05.007.log.gz")), record(0));
  EXPECT_EQ(ReadGzip(at("tandril-2024-05-01T13-04-05.009.log.gz")), record(2));
  EXPECT_EQ(ReadAll(live()), "");
}

// Nothing has been written, so there is nothing to set aside. The live file must still exist
// afterwards, and the second call must find the same state as the first.
TEST_F(RotatingFileTest, RotatingAnEmptyFileMakesNoBackup) {
  RotatingFile f(options(1000));
  ASSERT_TRUE(f.Rotate());
  ASSERT_TRUE(f.Rotate());
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"tandril.log"});
}

TEST_F(RotatingFileTest, OversizedRecordGoesAloneIntoAFile) {
  RotatingFile f(options(50));
  std::string big = std::string(120, 'B') + "\n";
  ASSERT_TRUE(f.Write(record(0)));
  // 32 + 121 bytes exceed 50, so record 0 moves aside first. The big record alone is over the
  // limit too, but it is written whole, neither split nor refused.
  ASSERT_TRUE(f.Write(big));
  EXPECT_EQ(ReadAll(live()), big);
  // The second backup gets a timestamp of its own, 13:04:06, which shows which rotation produced
  // which file.
  clock_.Advance(1s);
  ASSERT_TRUE(f.Write(record(1)));
  EXPECT_EQ(ReadAll(live()), record(1));
  EXPECT_EQ(ReadGzip(at("tandril-2024-05-01T13-04-05.007.log.gz")), record(0));
  EXPECT_EQ(ReadGzip(at("tandril-2024-05-01T13-04-06.007.log.gz")), big);
}

TEST_F(RotatingFileTest, ContinuesAnExistingFileOrRotatesItFirst) {
  std::ofstream(live(), std::ios::binary) << record(0) << record(1);  // 64 bytes from an earlier run
  {
    // The inner block closes this object before another one opens the same path. The size count
    // has to start from the 64 bytes found on disk; counting from zero would let the file grow
    // past its limit.
    RotatingFile f(options(100));
    ASSERT_TRUE(f.Write(record(2)));  // 96: appended
    EXPECT_EQ(ReadAll(live()), record(0) + record(1) + record(2));
  }
  RotatingFile f(options(100));
  ASSERT_TRUE(f.Write(record(3)));  // would make 128: the old content moves aside first
  EXPECT_EQ(ReadAll(live()), record(3));
  EXPECT_EQ(ReadGzip(at("tandril-2024-05-01T13-04-05.007.log.gz")), record(0) + record(1) + record(2));
}

TEST_F(RotatingFileTest, KeepsOnlyTheNewestBackups) {
  // Neither of these may be touched: the first has the right prefix but no timestamp, the second a
  // timestamp but another prefix. With its 2020 date the second would be the first to go if
  // pruning looked at the timestamp alone.
  std::ofstream(at("tandril-notes.log"), std::ios::binary) << "not a backup";
  std::ofstream(at("other-2020-01-01T00-00-00.000.log"), std::ios::binary) << "someone else's";
  RotatingFile f(options(1000, 2));
  // The five backups are stamped 13:04:05 to 13:04:09. With maxBackups at 2, those of 08 and 09
  // remain, which hold records 3 and 4.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(f.Write(record(i)));
    ASSERT_TRUE(f.Rotate());
    clock_.Advance(1s);
  }
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{
                                    "other-2020-01-01T00-00-00.000.log",
                                    "tandril-2024-05-01T13-04-08.007.log.gz",
                                    "tandril-2024-05-01T13-04-09.007.log.gz",
                                    "tandril-notes.log",
                                    "tandril.log",
                                }));
  EXPECT_EQ(ReadGzip(at("tandril-2024-05-01T13-04-09.007.log.gz")), record(4));
}

TEST_F(RotatingFileTest, DeletesBackupsOlderThanTheAgeLimit) {
  // The count limit is off, so age alone decides what goes.
  RotatingFile f(options(1000, 0, 2));
  ASSERT_TRUE(f.Write(record(0)));
  ASSERT_TRUE(f.Rotate());  // 2024-05-01
  clock_.Advance(36h);
  ASSERT_TRUE(f.Write(record(1)));
  ASSERT_TRUE(f.Rotate());  // 2024-05-03 01:04: the first is 36 h old, within two days
  // Two backups and the live file.
  EXPECT_EQ(Names(dir_.Path()).size(), 3u);
  // The rotation at 14:04 puts the first backup past the 48 hour limit, while the second is only
  // 13 hours old.
  clock_.Advance(13h);
  ASSERT_TRUE(f.Write(record(2)));
  ASSERT_TRUE(f.Rotate());  // the first is now 49 h old
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{
                                    "tandril-2024-05-03T01-04-05.007.log.gz",
                                    "tandril-2024-05-03T14-04-05.007.log.gz",
                                    "tandril.log",
                                }));
}

TEST_F(RotatingFileTest, TidiesLeftoversOfAnEarlierRunOnOpen) {
  // A backup an earlier run could not compress, one cut short mid-compression (both
  // copies), and one past the age limit.
  std::ofstream(at("tandril-2024-04-30T10-00-00.000.log"), std::ios::binary) << "plain leftover\n";
  std::ofstream(at("tandril-2024-04-30T11-00-00.000.log"), std::ios::binary) << "full copy\n";
  std::ofstream(at("tandril-2024-04-30T11-00-00.000.log.gz"), std::ios::binary) << "truncated gzip";
  std::ofstream(at("tandril-2024-04-20T10-00-00.000.log"), std::ios::binary) << "too old\n";
  // The age must come from the name: these files were created a moment ago on disk, yet the one
  // named for April 20 is eleven days old by the fake clock and has to go. Where a plain and a
  // compressed copy share a name, the plain one counts as complete and the .gz is made anew from
  // it.
  RotatingFile f(options(1000, 0, 7));
  ASSERT_TRUE(f.Write(record(0)));
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{
                                    "tandril-2024-04-30T10-00-00.000.log.gz",
                                    "tandril-2024-04-30T11-00-00.000.log.gz",
                                    "tandril.log",
                                }));
  EXPECT_EQ(ReadGzip(at("tandril-2024-04-30T10-00-00.000.log.gz")), "plain leftover\n");
  EXPECT_EQ(ReadGzip(at("tandril-2024-04-30T11-00-00.000.log.gz")), "full copy\n");
}

TEST_F(RotatingFileTest, ZeroLimitsKeepEveryBackup) {
  RotatingFile f(options(1000, 0, 0));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(f.Write(record(i)));
    ASSERT_TRUE(f.Rotate());
    // Steps of 400 days would expose a hidden default age limit. The result is four backups plus
    // the live file.
    clock_.Advance(24h * 400);
  }
  EXPECT_EQ(Names(dir_.Path()).size(), 5u);
}

TEST_F(RotatingFileTest, ReopensAfterClose) {
  RotatingFile f(options(1000));
  ASSERT_TRUE(f.Write(record(0)));
  ASSERT_TRUE(f.Close());
  // Close is not final. The next write opens the file again and appends, so record 0 must survive.
  ASSERT_TRUE(f.Write(record(1)));
  EXPECT_EQ(ReadAll(live()), record(0) + record(1));
}

TEST_F(RotatingFileTest, AFileThatCannotBeWrittenSendsRecordsToStderr) {
  fs::create_directory(live());  // a folder where the file should be
  RotatingFile f(options(1000));
  // Write only hands the error back. WriteLine, further down, returns nothing to check here and
  // puts the record on stderr instead.
  auto st = f.Write(record(0));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("open " + live().string() + ": ")) << st.error().Message();

  ::testing::internal::CaptureStderr();
  f.WriteLine(record(1));
  std::string err = ::testing::internal::GetCapturedStderr();
  auto lines = Lines(err);
  // The first line reports the failure as JSON, the second is the record itself, unchanged, so a
  // broken log file does not swallow it.
  ASSERT_EQ(lines.size(), 2u) << err;
  auto report = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(report["msg"], "log write failed");
  EXPECT_EQ(report["level"], "ERROR");
  EXPECT_EQ(lines[1] + "\n", record(1));
}

TEST_F(RotatingFileTest, ConcurrentWritersProduceWholeLines) {
  // A small limit and the real clock: many rotations, several in one millisecond.
  auto o = options(2048);
  o.clock = nullptr;
  RotatingFile f(o);
  constexpr int threads = 6, perThread = 300;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&f, t] {
      for (int i = 0; i < perThread; ++i) {
        // The padding runs from 0 to 49 bytes, so lines differ in length and files fill up at
        // varying points. A line is at most about 80 bytes, so the exception for oversized records
        // never applies and each backup must stay within 2048.
        nlohmann::json j = {{"thread", t}, {"i", i}, {"pad", std::string(i % 50, 'p')}};
        f.WriteLine(j.dump() + "\n");
      }
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_TRUE(f.Close());

  std::set<std::pair<int, int>> seen;
  size_t backups = 0;
  for (const auto& name : Names(dir_.Path())) {
    std::string text = name.ends_with(".gz") ? ReadGzip(at(name)) : ReadAll(at(name));
    if (name.ends_with(".gz")) {
      ++backups;
      EXPECT_LE(text.size(), 2048u) << name;
    }
    ASSERT_TRUE(text.empty() || text.back() == '\n') << name;
    for (const auto& line : Lines(text)) {
      nlohmann::json j;
      ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << name << ": " << line;
      // The pair of thread and counter identifies a record; emplace reports false if it was seen
      // before, in this file or another.
      EXPECT_TRUE(seen.emplace(j["thread"].get<int>(), j["i"].get<int>()).second) << line;
    }
  }
  EXPECT_EQ(seen.size(), size_t{threads * perThread});  // nothing lost, nothing twice
  // Lines average about 54 bytes, so 1800 of them make some 97 kB, enough for more than 40
  // backups. The bound of 10 only proves that rotation really took place under load.
  EXPECT_GT(backups, 10u);
}

}  // namespace
}  // namespace tandril::log

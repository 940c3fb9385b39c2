/*
 * Pins down the text of a log record and the way records reach their output. The lower layer is
 * tested by calling FormatRecord and ParseLevel directly and comparing strings or parsed JSON.
 * JSONLogger is then run against a sink in memory, to see which levels pass and how the time is
 * stamped. The last tests use the free logging functions, with a Capture in place to receive what
 * they write, and check how Scope adds attributes across threads. A Capture has to exist before
 * the records it should see are written.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/task_group.h"
#include "fixtures.h"
#include "logging/log.h"

namespace tandril::log {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Keeps each line as its own string, because the view passed in need not stay valid after the
// call. Writing is locked, while the tests read the lines without the lock once the logger has
// finished.
struct MemorySink : JSONLogger::Sink {
  std::mutex mu;
  std::vector<std::string> lines;
  void WriteLine(std::string_view line) override {
    std::lock_guard lk(mu);
    lines.emplace_back(line);
  }
};

// Covers one value of each kind in a single record. A duration is written as whole nanoseconds, so
// 1500ms becomes 1500000000. An empty optional becomes null instead of being left out, and the
// largest uint64_t keeps all its digits, which a detour through double would lose.
TEST(Record, LayoutKeyOrderAndValueKinds) {
  Time when = FromCivil(2024, 5, 1, 13, 4, 5, 123000000, 2 * 3600);
  Time at = FromCivil(2024, 5, 1, 11, 4, 5, 500, 0);
  std::optional<int> absent;
  std::optional<std::string> present = "x";
  std::string line = FormatRecord(when, Level::Warn, "orders pushed",
                                  {{"orders_synced", 3},
                                   {"veltraOrderId", "a\"b\\c\n"},
                                   {"ok", true},
                                   {"err", tandril::Error("push: connection refused")},
                                   {"duration", 1500ms},
                                   {"at", at},
                                   {"missing", absent},
                                   {"present", present},
                                   {"big", std::numeric_limits<uint64_t>::max()},
                                   {"neg", int64_t{-7}}});
  EXPECT_EQ(line, R"({"time":"2024-05-01T13:04:05.123+02:00","level":"WARN","msg":"orders pushed","orders_synced":3,)"
                  R"("veltraOrderId":"a\"b\\c\n","ok":true,"err":"push: connection refused","duration":1500000000,)"
                  R"("at":"2024-05-01T11:04:05.0000005Z","missing":null,"present":"x","big":18446744073709551615,)"
                  R"("neg":-7})");

  // The line is JSON that keeps the caller's order after the three fixed keys.
  auto j = ordered_json::parse(line);
  // Needs ordered_json, since plain nlohmann::json sorts its keys and would hide a wrong order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "orders_synced", "veltraOrderId", "ok", "err",
                                            "duration", "at", "missing", "present", "big", "neg"}));
  EXPECT_TRUE(j["orders_synced"].is_number_integer());
  EXPECT_TRUE(j["duration"].is_number_integer());
  EXPECT_TRUE(j["ok"].is_boolean());
  EXPECT_TRUE(j["missing"].is_null());
  EXPECT_EQ(j["veltraOrderId"], "a\"b\\c\n");
}

// The fraction is as long as it needs to be: 100000000 ns gives .1, 1000 ns gives .000001, and
// zero drops the point as well. An offset of zero is written as Z, and -5 * 3600 - 1800 seconds as
// -05:30.
TEST(Record, TimeDropsTrailingZerosOfTheFraction) {
  struct Case {
    int64_t nanos;
    int offset;
    const char* want;
  } cases[] = {
      {0, 0, "2024-05-01T13:04:05Z"},
      {100000000, 3600, "2024-05-01T13:04:05.1+01:00"},
      {123456789, -5 * 3600 - 1800, "2024-05-01T13:04:05.123456789-05:30"},
      {1000, 0, "2024-05-01T13:04:05.000001Z"},
  };
  for (const auto& c : cases) {
    auto j =
        nlohmann::json::parse(FormatRecord(FromCivil(2024, 5, 1, 13, 4, 5, c.nanos, c.offset), Level::Info, "m", {}));
    EXPECT_EQ(j["time"], c.want);
  }
}

// JSON has no form for NaN or infinity, so both become null. Writing them as they are would make
// the whole line unreadable for a parser.
TEST(Record, Numbers) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {2.0, "2"},      {0.1, "0.1"},           {-1.5, "-1.5"},
      {1e21, "1e+21"}, {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string line = FormatRecord(FromUnix(0), Level::Info, "m", {{"v", c.v}});
    // The value is the last thing in the record, so comparing the end of the line avoids spelling
    // out the time.
    EXPECT_TRUE(line.ends_with(std::string(",\"v\":") + c.want + "}")) << line;
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
}

// Puts a bad byte into the message, a key and a value; \xc3 is the start of a two-byte character
// whose second byte is missing. The parser throws on invalid UTF-8, so a single one left as it is
// would fail here. In the message the byte is replaced by U+FFFD.
TEST(Record, InvalidUtf8StaysValidJson) {
  std::string line = FormatRecord(FromUnix(0), Level::Info, "bad \xff byte", {{"k\xfe", "v\xc3"}});
  nlohmann::json j;
  ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
  EXPECT_EQ(j["msg"], "bad \xEF\xBF\xBD byte");
}

// Parsing accepts the four lower-case words exactly, and anything else, even a leading space,
// means Info. The names written to records are upper case, so they can't be fed back: "WARN"
// parses as Info.
TEST(Record, LevelNamesAndParsing) {
  struct Case {
    const char* text;
    Level want;
  } cases[] = {{"debug", Level::Debug}, {"info", Level::Info},  {"warn", Level::Warn},    {"error", Level::Error},
               {"Debug", Level::Info},  {"WARN", Level::Info},  {"warning", Level::Info}, {"", Level::Info},
               {"ERROR", Level::Info},  {" debug", Level::Info}};
  for (const auto& c : cases) EXPECT_EQ(ParseLevel(c.text), c.want) << '"' << c.text << '"';
  EXPECT_STREQ(LevelName(Level::Debug), "DEBUG");
  EXPECT_STREQ(LevelName(Level::Info), "INFO");
  EXPECT_STREQ(LevelName(Level::Warn), "WARN");
  EXPECT_STREQ(LevelName(Level::Error), "ERROR");
}

// The "Debug" row joins parsing and filtering: the capital letter makes it Info, so the debug
// record is dropped.
TEST(Record, LoggerWritesAtOrAboveItsLevel) {
  struct Case {
    const char* level;
    std::vector<std::string> want;
  } cases[] = {
      {"debug", {"DEBUG", "INFO", "WARN", "ERROR"}},
      {"Debug", {"INFO", "WARN", "ERROR"}},
      {"warn", {"WARN", "ERROR"}},
      {"error", {"ERROR"}},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<MemorySink>();
    JSONLogger logger(sink, ParseLevel(c.level));
    for (Level l : {Level::Debug, Level::Info, Level::Warn, Level::Error}) logger.Write(l, "m", {});
    std::vector<std::string> got;
    for (const auto& line : sink->lines) {
      // The logger passes the line break along with the record, so a sink can write what it gets
      // without adding anything.
      EXPECT_TRUE(line.ends_with("}\n")) << line;
      got.push_back(nlohmann::json::parse(line)["level"]);
    }
    EXPECT_EQ(got, c.want) << c.level;
  }
}

TEST(Record, LoggerStampsLocalTime) {
  // The zone has to be set before the logger writes, as the offset is part of the stamp.
  testing::UseBerlinTime();
  auto sink = std::make_shared<MemorySink>();
  JSONLogger logger(sink, Level::Info);
  Time before = NowUTC();
  logger.Write(Level::Info, "hello", {{"k", 1}});
  Time after = NowUTC();
  ASSERT_EQ(sink->lines.size(), 1u);
  auto j = nlohmann::json::parse(sink->lines[0]);
  auto t = ParseRFC3339(j["time"].get<std::string>());
  ASSERT_TRUE(t);
  // A stamp cut to whole microseconds can lie just before the time taken first: 0.9 microseconds
  // past a full one is logged as the full one. Cutting only moves a time back, so the upper bound
  // needs no allowance.
  EXPECT_GE(*t, Time{before.utc - std::chrono::microseconds(1)});
  EXPECT_LE(*t, after);
  // The expected offset is looked up for the logged instant, so the test holds in summer and in
  // winter.
  EXPECT_EQ(t->offsetSeconds, LocalOffsetAt(std::chrono::floor<std::chrono::seconds>(t->utc)));
  EXPECT_NE(t->offsetSeconds, 0);  // Berlin is never at UTC
}

// The capture is set to Info, so the debug record is not kept. Text() gives numbers as text too,
// hence "2" for the count.
TEST(Record, DefaultLoggerRoutesThroughCapture) {
  Capture cap(Level::Info);
  Debug("hidden");
  Info("shown", {{"order_id", "42"}, {"count", 2}});
  auto recs = cap.Find("shown");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(cap.Find("hidden").empty());
  EXPECT_EQ(recs[0].Text("order_id"), "42");
  EXPECT_EQ(recs[0].Text("count"), "2");
}

// Engines of several tenants log side by side: a scope names the tenant in every
// record of its thread and of the task threads it starts, once, and only while it lives.
TEST(Record, AScopeNamesItsAttributesInEveryRecordOfItsThreadAndTasks) {
  Capture cap;
  {
    Scope tenant("tenant", "shopA");
    // An inner scope adds new keys but can't replace one already in force, so "phase" appears and
    // "tenant" remains shopA. A key given in the call itself does take precedence over the scope.
    Scope again(Attrs{{"tenant", "other"}, {"phase", "recheck"}});  // the tenant in force stays
    Info("in scope", {{"order_id", "1"}});
    Info("own key wins", {{"tenant", "given"}});
    TaskGroup group(Context::Background(), 2);
    for (int i = 0; i < 2; ++i)
      group.Go([](const Context&) -> Status {
        Info("in a task");
        return {};
      });
    ASSERT_TRUE(group.Wait());
    // Joined at once, so its record is written while the scope is still alive. That the tenant is
    // missing is therefore due to the thread and not to the timing.
    std::thread([] { Info("on a thread of its own"); }).join();
  }
  Info("after the scope");

  auto in = cap.Find("in scope");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].Text("tenant"), "shopA");
  EXPECT_EQ(in[0].Text("phase"), "recheck");
  EXPECT_EQ(in[0].Text("order_id"), "1");
  // Text() gives a single value, so a key written twice would go unnoticed. The attributes are
  // counted for that reason.
  size_t tenants = 0;
  for (const auto& a : in[0].attrs) tenants += a.key == "tenant";
  EXPECT_EQ(tenants, 1u);
  auto own = cap.Find("own key wins");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].Text("tenant"), "given");
  auto tasks = cap.Find("in a task");
  ASSERT_EQ(tasks.size(), 2u);
  for (const auto& r : tasks) EXPECT_EQ(r.Text("tenant"), "shopA");
  auto plain = cap.Find("on a thread of its own");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Get("tenant"), nullptr) << "only task threads take the scope over";
  auto after = cap.Find("after the scope");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Get("tenant"), nullptr);
  EXPECT_EQ(after[0].Get("phase"), nullptr);
}

}  // namespace
}  // namespace tandril::log

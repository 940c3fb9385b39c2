// update.json, nag.json and the reminder policy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "test_pki.h"
#include "update/available.h"
#include "update/nag_state.h"

namespace tandril::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tandril::testing::ReadAll;
using tandril::testing::TempDir;
using tandril::testing::WriteFile;

// The result is dereferenced unchecked, so pass only valid RFC 3339 text.
Time at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

// The installer path is derived from dataDir and version because LoadAvailable refuses a record
// with any other path. The version is copied, not moved, since the path still needs it.
Available sample(const std::string& dataDir, std::string version, Time detected) {
  return Available{.version = version,
                   .detectedAt = detected,
                   .notes = "Fixes & more <b>",
                   .installerPath = ExpectedInstallerPath(dataDir, version),
                   .sha256 = std::string(64, 'A'),
                   .verified = true};
}

TEST(Available, SavesWithIndentationAndLoadsBack) {
  TempDir dir;
  const std::string d = dir.Path().string();
  ASSERT_TRUE(SaveAvailable(d, sample(d, "1.5.0", at("2024-05-01T10:00:00.25Z"))));
  const std::string text = ReadAll(dir.file("update.json"));
  // The line break and two blanks in the search text pin the indented layout as well as the value.
  EXPECT_NE(text.find("\n  \"version\": \"1.5.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"detectedAt\": \"2024-05-01T10:00:00.25Z\""), std::string::npos) << text;
  auto a = LoadAvailable(d);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->version, "1.5.0");
  EXPECT_EQ(a->detectedAt, at("2024-05-01T10:00:00.25Z"));
  EXPECT_EQ(a->notes, "Fixes & more <b>");
  EXPECT_EQ(a->sha256, std::string(64, 'A'));
  EXPECT_TRUE(a->verified);
  // Any other name in the directory would be a leftover of the writing step.
  for (const auto& e : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().filename(), "update.json") << "no temporary file is left";
}

// Reminders grow with the age of the detection, so finding the same version again must not restart
// the clock. Here the age on 9 May is 192 hours, which is tier 3; taking the new time would drop
// it back to tier 1.
TEST(Available, KeepsTheFirstDetectionOfTheSameVersion) {
  TempDir dir;
  const std::string d = dir.Path().string();
  ASSERT_TRUE(SaveAvailable(d, sample(d, "1.5.0", at("2024-05-01T10:00:00Z"))));
  ASSERT_TRUE(SaveAvailable(d, sample(d, "1.5.0", at("2024-05-09T10:00:00Z"))));
  EXPECT_EQ(LoadAvailable(d)->detectedAt, at("2024-05-01T10:00:00Z"));
  ASSERT_TRUE(SaveAvailable(d, sample(d, "1.6.0", at("2024-05-10T10:00:00Z"))));
  EXPECT_EQ(LoadAvailable(d)->detectedAt, at("2024-05-10T10:00:00Z")) << "a new version starts afresh";
}

TEST(Available, UnreadableOrEmptyRecordsAreNoUpdate) {
  TempDir dir;
  const std::string d = dir.Path().string();
  EXPECT_FALSE(LoadAvailable(d)) << "missing";
  for (const char* text :
       {"", "{", R"({"version":""})", R"({"version":5})", R"({"version":"1.0.0","detectedAt":"x"})", "[]"}) {
    WriteFile(dir.file("update.json"), text);
    EXPECT_FALSE(LoadAvailable(d)) << text;
  }
  // The installer path has to be the expected one, or the record would be refused for that reason
  // and the unset time never be reached.
  WriteFile(dir.file("update.json"), R"({"version":"1.0.0","detectedAt":"0001-01-01T00:00:00Z","installerPath":")" +
                                         ExpectedInstallerPath(d, "1.0.0") + R"("})");
  auto unset = LoadAvailable(d);
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->detectedAt);
  // The update is still known, but without a detection time it has no age, so tier 0 keeps
  // reminders silent.
  EXPECT_EQ(TierFor(unset->detectedAt, at("2024-01-01T00:00:00Z")), 0);
}

TEST(Available, ARecordNamingAnotherInstallerIsNoUpdate) {
  TempDir dir;
  const std::string d = dir.Path().string();
  EXPECT_EQ(ExpectedInstallerPath(d, "2.0.0"), (dir.Path() / "updates" / "2.0.0" / "tandril-setup.exe").string());
  // What a desktop user could write before the service publishes anything.
  for (const std::string& path :
       {dir.file("evil.exe"), (dir.Path() / "updates" / "1.0.0" / "tandril-setup.exe").string(),
        (dir.Path() / "updates" / "2.0.0" / "other.exe").string(), std::string()}) {
    // The version equals that of the real record saved below and the date is earlier, so the rule
    // that keeps the first detection would pick 2020 if it trusted this record. That age would go
    // straight to tier 3.
    Available forged = sample(d, "2.0.0", at("2020-01-01T00:00:00Z"));
    forged.installerPath = path;
    ASSERT_TRUE(SaveAvailable(d, forged));
    EXPECT_FALSE(LoadAvailable(d)) << path;
    ASSERT_TRUE(SaveAvailable(d, sample(d, "2.0.0", at("2024-05-01T10:00:00Z"))));
    EXPECT_EQ(LoadAvailable(d)->detectedAt, at("2024-05-01T10:00:00Z")) << "the forged detection is not carried over";
    // Otherwise the next forged save would find a valid record of the same version and take over
    // its 2024 detection.
    ASSERT_TRUE(ClearAvailable(d));
  }
  // Path and version agree here because sample derives one from the other, which leaves the
  // version itself as the ground for refusal.
  Available dots = sample(d, "..", at("2024-05-01T10:00:00Z"));
  ASSERT_TRUE(SaveAvailable(d, dots));
  EXPECT_FALSE(LoadAvailable(d)) << "a version that is no folder name";
}

TEST(Available, IsReadableByTheDesktopUserWhateverTheUmask) {
  TempDir dir;
  // A mask of 077 turns a requested mode of 0644 into 0600, so the writer has to set the
  // permissions explicitly to pass.
  const mode_t old = ::umask(077);
  auto st = SaveAvailable(dir.Path().string(), sample(dir.Path().string(), "1.5.0", at("2024-05-01T10:00:00Z")));
  ::umask(old);
  // Checked only after the mask is restored: the mask belongs to the whole process, and a failing
  // ASSERT returns at once.
  ASSERT_TRUE(st);
  EXPECT_EQ(fs::status(dir.file("update.json")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(Available, ClearIsIdempotent) {
  TempDir dir;
  const std::string d = dir.Path().string();
  ASSERT_TRUE(SaveAvailable(d, sample(d, "1.5.0", at("2024-05-01T10:00:00Z"))));
  EXPECT_TRUE(ClearAvailable(d));
  EXPECT_FALSE(fs::exists(dir.file("update.json")));
  EXPECT_TRUE(ClearAvailable(d)) << "a missing file is success";
}

TEST(NagState, RoundTripAndResetOnAnotherVersion) {
  TempDir dir;
  const std::string d = (dir.Path() / "user" / "Tandril").string();
  // The offset +02:00 is deliberate; the file must keep it as written, not convert it to UTC.
  NagState s{.version = "1.4.0", .snoozeUntil = at("2024-05-02T08:00:00+02:00"), .lastToastAt = {}, .lastNagAt = {}};
  ASSERT_TRUE(SaveNagState(d, s)) << "creates missing directories";
  const std::string text = ReadAll(d + "/nag.json");
  // An unset time is stored as the zero time of year 1, not left out, and is turned back into
  // unset on loading.
  EXPECT_NE(text.find("\"lastToastAt\": \"0001-01-01T00:00:00Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"snoozeUntil\": \"2024-05-02T08:00:00+02:00\""), std::string::npos) << text;

  NagState same = LoadNagState(d, "1.4.0");
  EXPECT_EQ(same.version, "1.4.0");
  EXPECT_EQ(same.snoozeUntil, s.snoozeUntil);
  EXPECT_FALSE(same.lastToastAt) << "the zero time reads back as unset";
  EXPECT_FALSE(same.lastNagAt);

  // The caller passes the version now on offer. A stored state for another one is replaced by an
  // empty state carrying the new version, so a snooze ends when a newer release appears.
  NagState fresh = LoadNagState(d, "1.5.0");
  EXPECT_EQ(fresh.version, "1.5.0");
  EXPECT_FALSE(fresh.snoozeUntil) << "the state of 1.4.0 does not carry over";

  // A damaged file counts as no state, so the worst effect is a reminder that comes early.
  WriteFile(d + "/nag.json", "not json");
  EXPECT_FALSE(LoadNagState(d, "1.4.0").snoozeUntil);

  // A state without a version could never be matched to an offer on loading.
  auto noVersion = SaveNagState(d, NagState{});
  ASSERT_FALSE(noVersion);
  EXPECT_EQ(noVersion.error().Message(), "SaveNagState: version required");
  EXPECT_TRUE(ClearNagState(d));
  EXPECT_FALSE(fs::exists(d + "/nag.json"));
  EXPECT_TRUE(ClearNagState(d));
}

TEST(NagState, DirectoryFollowsTheEnvironment) {
  // Holds the real environment during the test. An empty optional means the variable was not set,
  // which differs from set to an empty text.
  struct saved {
    const char* name;
    std::optional<std::string> value;
  } vars[] = {{"LOCALAPPDATA", {}}, {"XDG_CONFIG_HOME", {}}, {"HOME", {}}};
  // The value is copied because the pointer from getenv may become invalid once setenv changes the
  // variable.
  for (auto& v : vars)
    if (const char* x = std::getenv(v.name)) v.value = x;

  ::setenv("LOCALAPPDATA", "/users/ann/AppData/Local", 1);
  // The variables are tried in the order LOCALAPPDATA, XDG_CONFIG_HOME, HOME, and each step
  // removes the one before to expose the next. Only HOME gets .config added; with none set, the
  // current directory is used.
  EXPECT_EQ(NagStateDir(), "/users/ann/AppData/Local/Tandril");
  ::unsetenv("LOCALAPPDATA");
  ::setenv("XDG_CONFIG_HOME", "/home/ann/.cfg", 1);
  EXPECT_EQ(NagStateDir(), "/home/ann/.cfg/Tandril");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(NagStateDir(), "/home/ann/.config/Tandril");
  ::unsetenv("HOME");
  EXPECT_EQ(NagStateDir(), ".");

  // Always reached, because the checks above are EXPECT and do not leave the test.
  for (auto& v : vars) {
    if (v.value)
      ::setenv(v.name, v.value->c_str(), 1);
    else
      ::unsetenv(v.name);
  }
}

// Tiers begin exactly at 72 hours (3 days) and 168 hours (7 days): 71 h 59 min is still tier 1 and
// 72 h is tier 2. A detection in the future counts as just found, so a clock set back does not
// hide the update.
TEST(TierFor, Boundaries) {
  const Time now = at("2024-05-10T12:00:00Z");
  struct {
    std::optional<Time> detected;
    int tier;
  } cases[] = {
      {std::nullopt, 0},
      {now.Add(1h), 1},  // detected in the future: negative age
      {now, 1},
      {now.Add(-(71h + 59min)), 1},
      {now.Add(-72h), 2},
      {now.Add(-(167h + 59min)), 2},
      {now.Add(-168h), 3},
      {now.Add(-2000h), 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TierFor(c.detected, now), c.tier) << (c.detected ? FormatRFC3339(*c.detected) : "unset");
}

// A toast is due from tier 1 on, 24 hours after the last. A prompt needs tier 2, with a gap of 4
// hours, or tier 3, with a gap of 1 hour, and the tray start skips that gap. A last time in the
// future counts as due, so a corrected clock cannot block reminders. A snooze silences both, even
// at start, but is ignored when it reaches too far ahead: 24 hours holds, 72 hours does not.
TEST(Reminders, SnoozeToastAndNagRules) {
  const Time now = at("2024-05-10T12:00:00Z");
  auto state = [](std::optional<Time> snooze, std::optional<Time> toast, std::optional<Time> nag) {
    return NagState{.version = "1.5.0", .snoozeUntil = snooze, .lastToastAt = toast, .lastNagAt = nag};
  };
  struct {
    const char* name;
    int tier;
    bool atStartup;
    NagState s;
    bool toast, nag;
  } cases[] = {
      {"tier 0 never", 0, true, state({}, {}, {}), false, false},
      {"tier 1 first toast, never a prompt", 1, true, state({}, {}, {}), true, false},
      {"tier 1 toast within 24 h", 1, false, state({}, now.Add(-23h), {}), false, false},
      {"tier 1 toast after 24 h", 1, false, state({}, now.Add(-24h), {}), true, false},
      {"toast time in the future", 1, false, state({}, now.Add(2h), {}), true, false},
      {"tier 2 prompt within 4 h", 2, false, state({}, now.Add(-1h), now.Add(-3h)), false, false},
      {"tier 2 prompt after 4 h", 2, false, state({}, now.Add(-1h), now.Add(-4h)), false, true},
      {"tier 2 prompt at tray start", 2, true, state({}, now.Add(-1h), now.Add(-1min)), false, true},
      {"tier 2 first prompt", 2, false, state({}, {}, {}), true, true},
      {"tier 3 prompt within the hour", 3, false, state({}, now.Add(-25h), now.Add(-59min)), true, false},
      {"tier 3 prompt after an hour", 3, false, state({}, now.Add(-25h), now.Add(-1h)), true, true},
      {"nag time in the future", 3, false, state({}, now, now.Add(30min)), false, true},
      {"snoozed until tomorrow", 3, true, state(now.Add(24h), {}, {}), false, false},
      {"snooze ended", 3, false, state(now, {}, {}), true, true},
      {"snooze 3 days ahead is ignored", 3, true, state(now.Add(72h), {}, {}), true, true},
      // Times from a file may lie further apart than a duration holds.
      {"toast three centuries ago", 1, false, state({}, at("1723-06-01T08:00:00Z"), {}), true, false},
      {"prompt three centuries ago", 3, false, state({}, now, at("1723-06-01T08:00:00Z")), false, true},
      {"snooze two centuries ahead is ignored", 3, false, state(at("2261-01-01T00:00:00Z"), {}, {}), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldToast(c.tier, now, c.s), c.toast) << c.name;
    EXPECT_EQ(ShouldNag(c.tier, now, c.atStartup, c.s), c.nag) << c.name;
  }
  // The end is exclusive: one minute before it the snooze holds, at the exact moment it is over.
  NagState tomorrow = state(now.Add(24h), {}, {});
  EXPECT_TRUE(tomorrow.snoozed(now));
  EXPECT_TRUE(tomorrow.snoozed(now.Add(23h + 59min)));
  EXPECT_FALSE(tomorrow.snoozed(now.Add(24h)));
}

// What the fuzzer found (fuzz/update_state; the whole inputs are in
// fuzz/corpus/update_state/regression-*): a nag.json the policy must take.
TEST(Reminders, InputsTheFuzzerFound) {
  // From 1723 to this date is about 302 years, beyond the limit of some 292.
  const Time now = at("2026-03-01T12:00:00Z");
  // Its toast time lies more than 292 years back: the age overflowed (undefined behaviour).
  auto s = ParseNagState(R"({"version": ".4.0", "sno?zeUntil": "202d 01:00", "lastToastAt": "1723-06-01T08:00:00Z"})");
  // The misspelt key is unknown and skipped together with its malformed value, so the state has no
  // snooze. The odd version text is accepted as it stands.
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(ShouldToast(1, now, *s));
  // No prompt time was stored, so the first prompt of tier 3 is due without waiting.
  EXPECT_TRUE(ShouldNag(3, now, false, *s));
}

}  // namespace
}  // namespace tandril::update

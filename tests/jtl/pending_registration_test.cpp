// The pending-registration file: written in one piece with the challenge code
// protected, and read back only while it is complete, readable and fresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_read.h"
#include "jtl/pending_registration.h"
#include "platform/credentials.h"
#include "refdata_support.h"

namespace tandril::jtl {
namespace {

using tandril::testing::TempDir;
using ::testing::HasSubstr;
using testing::MachineID;
using ::testing::Not;
using ::testing::StartsWith;

// Saves a pending registration into a temp directory and checks both the bytes on disk and what
// loading gives back. `Sample` supplies the record, with just the start time left to the caller,
// and `FilesIn` shows which files a save left behind. A `MachineID` has to be alive for the
// challenge code to be encrypted and decrypted, so tests that expect a successful save or load set
// one up first. A load that finds nothing usable yields an empty result, while failed saves and
// clears return an error whose message is checked.
PendingRegistration Sample(Time started) {
  return PendingRegistration{
      .BaseURL = "http://127.0.0.1:5883/api/eazybusiness",
      .ChallengeCode = "s3cret-Challenge",
      .RegistrationID = "0b5e-41aa",
      .AppID = "tandril/v1-2",
      .StartedAt = started,
  };
}

// Sorted because a directory iterator gives no order, which would make comparisons with a fixed
// list depend on the file system.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PendingRegistration, RoundTripWithTheChallengeCodeProtected) {
  TempDir dir;
  MachineID id(dir);
  // `MachineID` writes its id file into `dir`, so the data goes into a subdirectory where
  // `FilesIn` sees what the save itself left.
  const std::string data = dir.path() + "/data";
  std::filesystem::create_directory(data);
  // The far-off date keeps the record fresh, and the microseconds and the +01:00 offset must both
  // survive, in the text and in the `Identical` comparison below.
  const Time started = *ParseRFC3339("2099-01-02T03:04:05.123456+01:00");
  ASSERT_TRUE(SavePendingRegistration(data, Sample(started)));

  const std::string text = tandril::testing::ReadAll(dir.file("data/pending_registration.json"));
  EXPECT_THAT(text, Not(HasSubstr("s3cret-Challenge")));
  // The encrypted value isn't compared with fixed text, so the layout is checked in two pieces, up
  // to its opening quote and from its closing quote on. The second piece ends right after
  // `startedAt`, which also shows that no `legacy` key is written while the flag is false.
  EXPECT_THAT(text,
              StartsWith("{\n  \"baseUrl\": \"http://127.0.0.1:5883/api/eazybusiness\",\n  \"challengeCode\": \""));
  EXPECT_THAT(text, HasSubstr("\",\n  \"registrationId\": \"0b5e-41aa\",\n  \"appId\": \"tandril/v1-2\",\n"
                              "  \"startedAt\": \"2099-01-02T03:04:05.123456+01:00\"\n}"));
  auto j = jsonread::Parse(text);
  ASSERT_TRUE(j);
  auto clear = platform::DecryptString((*j)["challengeCode"].get<std::string>());
  ASSERT_TRUE(clear) << clear.error().Message();
  EXPECT_EQ(*clear, "s3cret-Challenge");
  EXPECT_EQ(FilesIn(data), std::vector<std::string>{"pending_registration.json"});  // no temp file left

  auto loaded = LoadPendingRegistration(data);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->BaseURL, "http://127.0.0.1:5883/api/eazybusiness");
  EXPECT_EQ(loaded->ChallengeCode, "s3cret-Challenge");
  EXPECT_EQ(loaded->RegistrationID, "0b5e-41aa");
  EXPECT_EQ(loaded->AppID, "tandril/v1-2");
  EXPECT_TRUE(loaded->StartedAt.Identical(started));
  EXPECT_FALSE(loaded->Legacy);

  // Saving again replaces the file; a request on the legacy route says so.
  PendingRegistration next = Sample(NowUTC());
  next.RegistrationID = "second";
  next.Legacy = true;
  ASSERT_TRUE(SavePendingRegistration(data, next));
  EXPECT_THAT(tandril::testing::ReadAll(dir.file("data/pending_registration.json")),
              HasSubstr("\",\n  \"legacy\": true\n}"));
  EXPECT_EQ(LoadPendingRegistration(data)->RegistrationID, "second");
  EXPECT_TRUE(LoadPendingRegistration(data)->Legacy);
  EXPECT_EQ(FilesIn(data).size(), 1u);
}

TEST(PendingRegistration, FreshnessAndAZeroStartTime) {
  TempDir dir;
  MachineID id(dir);
  struct Case {
    const char* name;
    Time started;
    bool found;
  };
  for (const auto& tc : {
           // The limit is one day, tested a minute to either side: 23h59m is still found, 24h01m
           // is not. The minute leaves room for the time that passes between building the table
           // and loading the file.
           Case{"an hour old", NowUTC().Add(-std::chrono::hours(1)), true},
           Case{"almost a day old", NowUTC().Add(-std::chrono::hours(23) - std::chrono::minutes(59)), true},
           Case{"more than a day old", NowUTC().Add(-std::chrono::hours(24) - std::chrono::minutes(1)), false},
           Case{"zero start time", Time{}, true},
       }) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(SavePendingRegistration(dir.path(), Sample(tc.started)));
    EXPECT_EQ(LoadPendingRegistration(dir.path()).has_value(), tc.found);
  }
  // Reads what the last case of the loop left behind, so the zero start time has to stay last in
  // the table. It is stored as year 1, yet does not count as expired.
  EXPECT_THAT(tandril::testing::ReadAll(dir.file("pending_registration.json")),
              HasSubstr("\"startedAt\": \"0001-01-01T00:00:00Z\""));
}

TEST(PendingRegistration, IncompleteOrUnreadableFilesAreNotFound) {
  TempDir dir;
  MachineID id(dir);
  // Encrypted under the same machine id that the loads use, so a rejected case fails for its own
  // defect and not because the code can't be decrypted.
  auto code = platform::EncryptString("c");
  ASSERT_TRUE(code);
  auto file = [&](const std::string& fields) {
    return "{\"baseUrl\": \"http://x/\", \"challengeCode\": \"" + *code + "\"" + fields + "}";
  };
  struct Case {
    const char* name;
    std::string content;
    bool found;
  };
  for (const auto& tc : {
           // The complete file is the control: most of the rejected ones differ from it in a
           // single field. Key case is ignored, and a missing `startedAt` is accepted while an
           // unparsable one is not.
           Case{"complete", file(", \"registrationId\": \"r\""), true},
           Case{"keys in another case", file(", \"RegistrationID\": \"r\""), true},
           Case{"without registration id", file(""), false},
           Case{"empty registration id", file(", \"registrationId\": \"\""), false},
           Case{"without base URL", "{\"registrationId\": \"r\", \"challengeCode\": \"" + *code + "\"}", false},
           Case{"not JSON", "{\"registrationId\": ", false},
           Case{"wrong type", file(", \"registrationId\": 5"), false},
           Case{"bad start time", file(", \"registrationId\": \"r\", \"startedAt\": \"yesterday\""), false},
           Case{"challenge code in the clear",
                "{\"baseUrl\": \"u\", \"registrationId\": \"r\", \"challengeCode\": "
                "\"plain\"}",
                false},
       }) {
    SCOPED_TRACE(tc.name);
    dir.write("pending_registration.json", tc.content);
    auto got = LoadPendingRegistration(dir.path());
    EXPECT_EQ(got.has_value(), tc.found);
  }
  // With no file at all, the load is empty in the same way as for a damaged one.
  std::filesystem::remove(dir.file("pending_registration.json"));
  EXPECT_FALSE(LoadPendingRegistration(dir.path()));
}

TEST(PendingRegistration, AFileFromAnotherMachineIsNotFound) {
  TempDir dir;
  {
    // The scope ends before the second id is set, because the destructor unsets the environment
    // variable and would otherwise take the other id away. The load inside proves the file good,
    // so the later miss comes from the changed id.
    MachineID here(dir, "11111111111111111111111111111111");
    ASSERT_TRUE(SavePendingRegistration(dir.path(), Sample(NowUTC())));
    ASSERT_TRUE(LoadPendingRegistration(dir.path()));
  }
  MachineID elsewhere(dir, "22222222222222222222222222222222");
  EXPECT_FALSE(LoadPendingRegistration(dir.path()));
}

TEST(PendingRegistration, SaveFailures) {
  TempDir dir;
  MachineID id(dir);
  // Before setup the data directory may not exist yet: it is made, as for config.yaml.
  const std::string missing = dir.path() + "/missing/Tandril";
  ASSERT_TRUE(SavePendingRegistration(missing, Sample(NowUTC())));
  EXPECT_TRUE(LoadPendingRegistration(missing));
  // One that cannot be made is said.
  dir.write("plain", "a file, not a folder");
  const std::string blocked = dir.path() + "/plain/Tandril";
  auto st = SavePendingRegistration(blocked, Sample(NowUTC()));
  ASSERT_FALSE(st);
  // The error names the path component that blocked the creation, `plain`, and not the full
  // directory asked for.
  EXPECT_EQ(st.error().Message(), "mkdir " + dir.path() + "/plain: not a directory");
  EXPECT_EQ(OsErrorCode(st.error()), ENOTDIR);

  // The target is a directory with content: the rename fails and the temp file goes.
  const std::string data = dir.path() + "/data";
  std::filesystem::create_directories(data + "/pending_registration.json/inner");
  st = SavePendingRegistration(data, Sample(NowUTC()));
  ASSERT_FALSE(st);
  // The temp file is created beside its target. The part of its name between the prefix and
  // `.json` is left open here.
  EXPECT_THAT(st.error().Message(), StartsWith("rename " + data + "/pending-registration-"));
  EXPECT_THAT(st.error().Message(), HasSubstr(".json: "));
  // The one name listed is the blocking directory itself.
  EXPECT_EQ(FilesIn(data), std::vector<std::string>{"pending_registration.json"});
}

TEST(PendingRegistration, ProtectionFailureIsAMarshalFailure) {
  TempDir dir;
  ::setenv("TANDRIL_MACHINE_ID_FILE", dir.file("no-such-machine-id").c_str(), 1);
  // The result is kept and the variable unset before any assertion, since a failing `ASSERT`
  // returns at once and would leave the bad path set for later tests. A `MachineID` here would
  // supply a valid id and prevent the failure.
  auto st = SavePendingRegistration(dir.path(), Sample(NowUTC()));
  ::unsetenv("TANDRIL_MACHINE_ID_FILE");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("marshal pending registration: CryptProtectData: "));
  // Encryption fails before anything reaches the directory, so not even a temp file remains.
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(PendingRegistration, Clear) {
  TempDir dir;
  MachineID id(dir);
  ASSERT_TRUE(SavePendingRegistration(dir.path(), Sample(NowUTC())));
  ASSERT_TRUE(ClearPendingRegistration(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.file("pending_registration.json")));
  EXPECT_TRUE(ClearPendingRegistration(dir.path()));  // nothing there: fine

  // The inner directory makes the target non-empty, which a plain remove refuses, so a real
  // failure can be told from the harmless case of a missing file.
  std::filesystem::create_directories(dir.file("pending_registration.json/inner"));
  auto st = ClearPendingRegistration(dir.path());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("remove " + dir.file("pending_registration.json") + ": "));
}

}  // namespace
}  // namespace tandril::jtl

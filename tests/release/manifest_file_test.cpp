// The manifest the release tool writes is read by the service as written.
#include "release/manifest_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/manifest.h"

namespace tandril::release {
namespace {

// Writing and selecting get the same policy, and the URL made by release() lies on its one host.
const update::HostPolicy hosts{{"updates.tandril.de"}, false};

// Builds an entry that passes, so that a test changes only what it is about. The checksum is 64
// hex digits, the length of a SHA-256, but belongs to no real file.
update::Release release(const std::string& version, bool prerelease = false) {
  update::Release r;
  r.version = version;
  r.prerelease = prerelease;
  r.notes = "Notes of " + version;
  r.installer.url = "https://updates.tandril.de/jtl/" + version + "/tandril-setup.exe";
  r.installer.sha256 = std::string(64, 'a');
  r.installer.size = 1234;
  r.publishedAt = FromUnix(1765000000);
  return r;
}

TEST(AddRelease, TheServiceSelectsWhatWasWritten) {
  // Empty text stands for no manifest yet. The second call takes the output of the first, so the
  // tool must be able to read what it wrote.
  auto first = AddRelease("", release("1.0.1"), hosts);
  ASSERT_TRUE(first) << first.error().Message();
  auto second = AddRelease(*first, release("1.1.0-rc.1", true), hosts);
  ASSERT_TRUE(second) << second.error().Message();

  auto parsed = update::ParseManifest(*second);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].publishedAt, FromUnix(1765000000));

  // Both releases are newer than 1.0.0. Stable passes over 1.1.0-rc.1 although it ranks above
  // 1.0.1; beta takes it.
  auto stable = update::SelectRelease(*parsed, "1.0.0", "stable", hosts);
  ASSERT_TRUE(stable);
  EXPECT_EQ(stable->version, "1.0.1");
  EXPECT_EQ(stable->installer.size, 1234);
  EXPECT_EQ(stable->notes, "Notes of 1.0.1");
  auto beta = update::SelectRelease(*parsed, "1.0.0", "beta", hosts);
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->version, "1.1.0-rc.1");
}

TEST(AddRelease, KeepsWhatItDoesNotKnow) {
  const std::string existing = R"({"comment": "kept", "releases": [
    {"version": "v1.0", "installer": {"url": "https://updates.tandril.de/a.exe", "sha256": "x"}, "extra": 1}]})";
  auto text = AddRelease(existing, release("1.0.1"), hosts);
  ASSERT_TRUE(text) << text.error().Message();
  // Read as plain JSON, since "comment" and "extra" are no fields of update::Release. The old
  // entry stays first and the new one is appended.
  auto doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["comment"], "kept");
  ASSERT_EQ(doc["releases"].size(), 2u);
  EXPECT_EQ(doc["releases"][0]["extra"], 1);
  EXPECT_EQ(doc["releases"][1]["version"], "1.0.1");
}

TEST(AddRelease, Refusals) {
  const std::string one = *AddRelease("", release("1.0.1"), hosts);
  struct Case {
    const char* what;
    std::string existing;
    update::Release added;
    std::string message;
  };
  update::Release hugeNotes = release("1.0.2");
  // The notes alone fill the limit, so the JSON around them takes the text over it.
  hugeNotes.notes.assign(update::MaxManifestBytes, 'n');
  update::Release badText = release("1.0.2");
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but the text ends there.
  badText.notes = "caf\xe9";
  // Build metadata does not count in semantic version precedence, so 1.0.1+build.7 equals the
  // listed 1.0.1.
  const Case cases[] = {
      {"the same version again", one, release("1.0.1"), R"(the manifest lists version 1.0.1 already (as "1.0.1"))"},
      {"equal by precedence", one, release("1.0.1+build.7"), "lists version 1.0.1+build.7 already"},
      {"an existing manifest the service cannot read",
       R"({"releases": [{"version": "1.0.0", "publishedAt": "yesterday"}]})", release("1.0.1"),
       "the existing manifest: parse manifest: "},
      {"an existing manifest that is no JSON", "releases:", release("1.0.1"), "the existing manifest: parse manifest"},
      {"more than the service reads", "", hugeNotes, "the service reads at most 1048576"},
      {"notes that are not UTF-8", "", badText, "the release notes are not UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto r = AddRelease(c.existing, c.added, hosts);
    ASSERT_FALSE(r) << c.what;
    // The expected text may stand anywhere in the message, so a case can give just the part that
    // identifies its refusal.
    EXPECT_NE(r.error().Message().find(c.message), std::string::npos) << c.what << ": " << r.error().Message();
  }
}

}  // namespace
}  // namespace tandril::release

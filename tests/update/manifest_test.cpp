/*
 * Checks the way from manifest text to the one release worth offering. ParseManifest decodes the
 * document, the version functions put releases in order, and SelectRelease combines that order
 * with the channel, the URL rules and the form of the digest. The parts it builds on are also
 * tested alone, so a failing selection can be traced to its cause. Most tests are tables run by a
 * loop, where a null expectation means that no result may come back. Everything works on values in
 * memory, and the tests share only constants and small builders, so their order does not matter.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/semver.h"
#include "update/url_rules.h"

namespace tandril::update {
namespace {

// The second field marks a development build. With false, loopback hosts get no exemption from the
// https rule or the allowlist; tests that need the exemption make their own policy.
const HostPolicy policy{{"updates.example.com"}, false};
// Only the form matters here, 64 hexadecimal digits, because nothing is downloaded or hashed.
const std::string sha(64, 'a');

// The defaults give a release that SelectRelease accepts, so a case spoils just the field it is
// about.
Release rel(std::string version, std::string url = "https://updates.example.com/tandril-setup.exe",
            bool prerelease = false, std::string digest = sha) {
  Release r;
  r.version = std::move(version);
  r.prerelease = prerelease;
  r.installer.url = std::move(url);
  r.installer.sha256 = std::move(digest);
  // Built from r.version because the parameter has already been moved from.
  r.notes = "notes of " + r.version;
  return r;
}

// Repeats the default URL of rel, for cases that must fill that position to reach the pre-release
// flag or the digest behind it.
std::string policyURL() { return "https://updates.example.com/tandril-setup.exe"; }

Release withNotes(Release r, std::string notes) {
  r.notes = std::move(notes);
  return r;
}

// Missing parts become zero, so v1.4 prints as 1.4.0, and leading zeros are dropped from the three
// main numbers. A numeric pre-release part is stricter: 1.2.3-01 is refused. Only a lower-case v
// may stand in front, and a number of twenty nines fails because it does not fit in 64 bits.
TEST(SemVer, ReadsLenientlyAndPrintsCanonically) {
  struct {
    const char* in;
    const char* canonical;  // nullptr: does not parse
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.4", "1.4.0"},
      {"2", "2.0.0"},
      {"1.2.0-rc.1", "1.2.0-rc.1"},
      {"v1.0.0-beta+build.7", "1.0.0-beta+build.7"},
      {"1.0+meta", "1.0.0+meta"},
      {"01.2.3", "1.2.3"},
      {"", nullptr},
      {"v", nullptr},
      {"1.2.3.4", nullptr},
      {"1..2", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3-rc..1", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3+", nullptr},
      {"1.x", nullptr},
      {"V1.2.3", nullptr},
      {"99999999999999999999.0.0", nullptr},
  };
  for (const auto& c : cases) {
    auto v = ParseSemVer(c.in);
    if (!c.canonical) {
      EXPECT_FALSE(v) << c.in;
    } else {
      ASSERT_TRUE(v) << c.in;
      EXPECT_EQ(v->Canonical(), c.canonical) << c.in;
    }
  }
}

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next (the example chain of Semantic Versioning 2.0.0 and more).
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
  // Comparing the 11 neighbouring pairs in both directions also catches a comparison that is not
  // antisymmetric.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = ParseSemVer(ordered[i]), b = ParseSemVer(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(CompareSemVer(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(CompareSemVer(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(CompareSemVer(*ParseSemVer("1.2.3+a"), *ParseSemVer("v1.2.3+b")), 0) << "metadata is ignored";
}

// The pair is (first is newer than second, both could be parsed). If either text is unreadable the
// first value is false too, so a caller that looks only at it never takes garbage for an update.
TEST(CompareVersions, TellsNewerAndUnparsed) {
  EXPECT_EQ(CompareVersions("1.1.0", "1.0.0"), std::pair(true, true));
  EXPECT_EQ(CompareVersions("1.0.0", "1.0.0"), std::pair(false, true));
  EXPECT_EQ(CompareVersions("1.0.0-rc.1", "1.0.0"), std::pair(false, true));
  EXPECT_EQ(CompareVersions("garbage", "1.0.0"), std::pair(false, false));
  EXPECT_EQ(CompareVersions("1.0.0", "dev"), std::pair(false, false));
}

// An unusable release is passed over without failing the whole selection. In the URL and digest
// cases the spoiled release is 2.0.0 and the good one 1.5.0, so getting 1.5.0 proves that the
// filter acted and not the order. With equal versions, 1.4.0 and v1.4 both come back as 1.4.0, so
// only the notes tell which was chosen: a later release must be strictly newer to replace an
// earlier one.
TEST(SelectRelease, PicksTheNewestUsableReleaseOfTheChannel) {
  struct {
    const char* name;
    std::vector<Release> releases;
    const char* current;
    const char* channel;
    const char* want;  // nullptr: nothing selected
    const char* wantNotes = nullptr;
  } cases[] = {
      {"stable skips a pre-release version", {rel("1.1.0"), rel("1.2.0-rc.1")}, "1.0.0", "stable", "1.1.0"},
      {"beta takes the pre-release", {rel("1.1.0"), rel("1.2.0-rc.1")}, "1.0.0", "beta", "1.2.0-rc.1"},
      {"prerelease flag hides it from stable",
       {rel("1.3.0", policyURL(), true), rel("1.1.0")},
       "1.0.0",
       "stable",
       "1.1.0"},
      {"prerelease flag offered on beta", {rel("1.3.0", policyURL(), true), rel("1.1.0")}, "1.0.0", "beta", "1.3.0"},
      {"channel Beta with blanks is beta", {rel("1.2.0-rc.1")}, "1.0.0", "  Beta \t", "1.2.0-rc.1"},
      {"another word is stable", {rel("1.2.0-rc.1")}, "1.0.0", "preview", nullptr},
      {"empty channel is stable", {rel("1.2.0-rc.1"), rel("1.0.1")}, "1.0.0", "", "1.0.1"},
      {"http installer ignored, others considered",
       {rel("2.0.0", "http://updates.example.com/x.exe"), rel("1.5.0")},
       "1.0.0",
       "stable",
       "1.5.0"},
      {"host off the allowlist ignored",
       {rel("2.0.0", "https://evil.example.net/x.exe"), rel("1.5.0")},
       "1.0.0",
       "stable",
       "1.5.0"},
      {"63-digit SHA-256 ignored",
       {rel("2.0.0", policyURL(), false, std::string(63, 'a')), rel("1.5.0")},
       "1.0.0",
       "stable",
       "1.5.0"},
      {"non-hex SHA-256 ignored",
       {rel("2.0.0", policyURL(), false, std::string(63, 'a') + "g"), rel("1.5.0")},
       "1.0.0",
       "stable",
       "1.5.0"},
      {"upper-case SHA-256 is usable",
       {rel("2.0.0", policyURL(), false, std::string(64, 'F'))},
       "1.0.0",
       "stable",
       "2.0.0"},
      {"unparseable release version ignored", {rel("two"), rel("1.5.0")}, "1.0.0", "stable", "1.5.0"},
      {"first of equal versions wins",
       {withNotes(rel("1.4.0"), "first"), withNotes(rel("v1.4"), "second")},
       "1.0.0",
       "stable",
       "1.4.0",
       "first"},
      {"canonical text returned", {rel("v1.4")}, "1.0.0", "stable", "1.4.0"},
      {"nothing newer", {rel("1.0.0"), rel("0.9.0")}, "1.0.0", "stable", nullptr},
      {"unparseable current version selects nothing", {rel("9.0.0")}, "dev", "stable", nullptr},
      {"order of the manifest does not matter", {rel("1.1.0"), rel("1.3.0"), rel("1.2.0")}, "1.0.0", "stable", "1.3.0"},
      {"empty manifest", {}, "1.0.0", "stable", nullptr},
  };
  for (const auto& c : cases) {
    auto got = SelectRelease(c.releases, c.current, c.channel, policy);
    if (!c.want) {
      EXPECT_FALSE(got) << c.name << ": got " << (got ? got->version : "");
      // Leaves before the checks below, which require a result and would stop the test for a case
      // that expects none.
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->version, c.want) << c.name;
    if (c.wantNotes) {
      EXPECT_EQ(got->notes, c.wantNotes) << c.name;
    }
  }
}

// The channel is trimmed and compared whole, ignoring case. Any other word falls back to stable,
// so a misspelt setting cannot bring in pre-releases.
TEST(IsStable, OnlyBetaIsNotStable) {
  EXPECT_FALSE(isStable("beta"));
  EXPECT_FALSE(isStable(" BETA\n"));
  EXPECT_TRUE(isStable("stable"));
  EXPECT_TRUE(isStable(""));
  EXPECT_TRUE(isStable("betas"));
}

// A version becomes a folder name below the updates directory, so it must be one plain path
// segment. Backslash and colon are refused on every platform. This is no version check: three dots
// pass, as only one or two have a special meaning in a path.
TEST(ValidVersionSegment, RefusesPathTricks) {
  for (const char* bad : {"", ".", "..", "1.0/..", "..\\x", "C:", "a/b"}) EXPECT_FALSE(ValidVersionSegment(bad)) << bad;
  for (const char* good : {"1.2.0-rc.1", "1.0.0+build.5", "...", "2.0.0"})
    EXPECT_TRUE(ValidVersionSegment(good)) << good;
}

TEST(ParseManifest, DecodesReleasesAndRejectsBadDocuments) {
  auto ok = ParseManifest(R"({"releases":[{"version":"1.2.0","prerelease":true,"publishedAt":"2024-05-01T10:00:00Z",
    "notes":"n","installer":{"url":"https://h/x","SHA256":"ab","size":12},"extra":1}],"unknown":{}})");
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_EQ(ok->size(), 1u);
  const Release& r = ok->front();
  EXPECT_EQ(r.version, "1.2.0");
  EXPECT_TRUE(r.prerelease);
  ASSERT_TRUE(r.publishedAt);
  EXPECT_EQ(FormatRFC3339(*r.publishedAt), "2024-05-01T10:00:00Z");
  EXPECT_EQ(r.installer.url, "https://h/x");
  EXPECT_EQ(r.installer.sha256, "ab") << "keys match case-insensitively";
  EXPECT_EQ(r.installer.size, 12);

  // A document without the releases key is valid and simply offers nothing.
  auto empty = ParseManifest(R"({})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // One field of the wrong type rejects the whole document, unlike an unusable but well-formed
  // release, which is dropped later during selection. The last text lacks its closing brace.
  for (const char* bad :
       {R"({"releases":[{"publishedAt":"yesterday"}]})", R"({"releases":[{"version":1}]})",
        R"({"releases":[{"installer":{"size":"big"}}]})", R"({"releases":"none"})", R"([])", R"({"releases":[])"}) {
    auto r2 = ParseManifest(bad);
    ASSERT_FALSE(r2) << bad;
    EXPECT_TRUE(r2.error().Message().starts_with("parse manifest: ")) << r2.error().Message();
  }
}

TEST(URLRules, SecureURL) {
  // Same host list as policy with only the development flag changed, so a difference between the
  // two result columns comes from that flag.
  const HostPolicy dev{{"updates.example.com"}, true};
  struct {
    const char* url;
    bool release, development;
  } cases[] = {
      {"https://updates.example.com/jtl/", true, true},
      {"HTTPS://updates.example.com/", true, true},
      {"http://updates.example.com/", false, false},
      {"http://127.0.0.1:8080/", false, true},
      {"http://127.8.9.10/", false, true},
      {"http://localhost/", false, true},
      {"http://[::1]:9/", false, true},
      {"http://localhost.evil.example/", false, false},
      {"ftp://127.0.0.1/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequireSecureURL(c.url, policy).has_value(), c.release) << c.url;
    EXPECT_EQ(RequireSecureURL(c.url, dev).has_value(), c.development) << c.url;
  }
  auto plain = RequireSecureURL("http://updates.example.com/", policy);
  EXPECT_EQ(plain.error().Message(),
            "url \"http://updates.example.com/\" must use https (plain http is allowed for loopback only, and only "
            "in a development build)");
  // Without a scheme the name is read as part of the path, so the missing host is reported and not
  // the missing https.
  EXPECT_EQ(RequireSecureURL("updates.example.com/x", policy).error().Message(),
            "url \"updates.example.com/x\" has no host");
}

TEST(URLRules, AllowedHost) {
  const HostPolicy two{{"updates.example.com", "mirror.example.com"}, false};
  const HostPolicy dev{{"updates.example.com"}, true};
  EXPECT_TRUE(RequireAllowedHost("https://UPDATES.example.com:8443/x", two));
  EXPECT_TRUE(RequireAllowedHost("https://mirror.example.com/x", two));
  EXPECT_FALSE(RequireAllowedHost("https://127.0.0.1/x", two));
  EXPECT_TRUE(RequireAllowedHost("https://127.0.0.1/x", dev));
  EXPECT_FALSE(RequireAllowedHost("https://updates.example.com.evil.net/x", two));
  EXPECT_EQ(RequireAllowedHost("https://evil.net/x", two).error().Message(),
            "url \"https://evil.net/x\" is not on the update host allowlist [updates.example.com mirror.example.com]");
}

TEST(URLRules, LoopbackHosts) {
  for (const char* yes :
       {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "0:0:0:0:0:0:0:1", "::0:1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopbackHost(yes)) << yes;
  for (const char* no : {"localhost.", "my-localhost", "128.0.0.1", "10.0.0.1", "::", "::2", "1::1", "127.0.0",
                         "127.0.0.01", "0127.0.0.1", "127.0.0.1.5", "loopback", ""})
    EXPECT_FALSE(isLoopbackHost(no)) << no;
}

// Both functions change the path and leave the query behind it. AppendToURLPath adds no slash, so
// .p7s extends the file name: a.exe?sig=1 becomes a.exe.p7s?sig=1.
TEST(URLRules, JoinPathPutsExactlyOneSlash) {
  EXPECT_EQ(*JoinURLPath("https://h/jtl", "manifest.json"), "https://h/jtl/manifest.json");
  EXPECT_EQ(*JoinURLPath("https://h/jtl/", "manifest.json"), "https://h/jtl/manifest.json");
  EXPECT_EQ(*JoinURLPath("https://h", "manifest.json"), "https://h/manifest.json");
  EXPECT_EQ(*JoinURLPath("https://h/jtl/?k=v", "manifest.json"), "https://h/jtl/manifest.json?k=v");
  EXPECT_EQ(*AppendToURLPath("https://h/a.exe?sig=1", ".p7s"), "https://h/a.exe.p7s?sig=1");
}

}  // namespace
}  // namespace tandril::update

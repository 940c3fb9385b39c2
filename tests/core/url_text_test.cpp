#include "core/url_text.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

TEST(StripURLUserInfo, RemovesTheCredentialOfEveryURLAndNothingElse) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://user:pass@updates.example/jtl/", "https://updates.example/jtl/"},
      {"fetch http://u:p@127.0.0.1:8443/jtl/manifest.json: HTTP 404",
       "fetch http://127.0.0.1:8443/jtl/manifest.json: HTTP 404"},
      {"https://token@host", "https://host"},
      {"https://a@b:c@host:1/x?y=@z", "https://host:1/x?y=@z"},  // the last @ of the authority
      {"from http://a:b@x/ to ftp://c@y/z", "from http://x/ to ftp://y/z"},
      {R"({"url":"https://u:p@h"})", R"({"url":"https://h"})"},
      {"https://host/path@with-at", "https://host/path@with-at"},
      {"https://host?q=a@b", "https://host?q=a@b"},
      {"mail user@host about ://x", "mail user@host about ://x"},
      {"://user@host", "://user@host"},  // no scheme, no URL
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripURLUserInfo(c.in), c.want) << c.in;
    EXPECT_EQ(HasURLUserInfo(c.in), c.in != c.want) << c.in;
  }
}

}  // namespace
}  // namespace tandril

/*
 * Pins the exact text of the URL, query, header and operation-name helpers, including their
 * results for empty or malformed input.
 */
#include "http/url.h"

#include <gtest/gtest.h>

#include "http/client.h"
#include "http/transport.h"

namespace tandril::http {
namespace {

TEST(Url, QueryEncodingSortsKeysAndEscapesReserved) {
  // The plus of the time offset must become %2B, since a bare plus in a query stands for a space.
  EXPECT_EQ(EncodeQuery({{"pageSize", "1000"}, {"createdSince", "2024-05-01T10:00:00+02:00"}, {"pageNumber", "2"}}),
            "createdSince=2024-05-01T10%3A00%3A00%2B02%3A00&pageNumber=2&pageSize=1000");
  // The é is escaped as its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(QueryEscape("a b&c=d/é~._-"), "a+b%26c%3Dd%2F%C3%A9~._-");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(Url, ValidateAndHost) {
  EXPECT_TRUE(ValidateURL("http://127.0.0.1:5883/api/eazybusiness/v1/salesOrders"));
  EXPECT_FALSE(ValidateURL("v1/salesOrders"));
  EXPECT_FALSE(ValidateURL("http://exa mple.com/"));
  EXPECT_EQ(HostOf("https://API.Example.com:8443/x"), "api.example.com");
  EXPECT_EQ(HostOf("not a url"), "");
}

TEST(Headers, CaseInsensitiveGetAndReplacingSet) {
  Headers h{{"Authorization", "a"}, {"authorization", "b"}, {"X-Other", "c"}};
  EXPECT_EQ(GetHeader(h, "AUTHORIZATION"), "a");
  SetHeader(h, "authorization", "z");
  // Both spellings of the header collapse into one entry, so three become two.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(GetHeader(h, "Authorization"), "z");
  EXPECT_EQ(GetHeader(h, "missing"), "");
}

TEST(Client, OpNameOfMethods) {
  EXPECT_EQ(OpName("GET"), "Get");
  EXPECT_EQ(OpName("POST"), "Post");
  EXPECT_EQ(OpName(""), "Get");
}

}  // namespace
}  // namespace tandril::http

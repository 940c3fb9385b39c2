#include "core/error.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

const Error& errNotFound() {
  static const Error e("order not found");
  return e;
}

struct HttpStatus {
  int status;
};

TEST(Error, WrapKeepsPrefixAndIdentity) {
  Error wrapped = Wrap(Wrap(errNotFound(), "get order 7"), "sync");
  EXPECT_EQ(wrapped.Message(), "sync: get order 7: order not found");
  EXPECT_TRUE(Is(wrapped, errNotFound()));
  EXPECT_FALSE(Is(wrapped, Error("order not found"))) << "identity, not text";
  ASSERT_TRUE(wrapped.Unwrap());
  EXPECT_EQ(wrapped.Unwrap()->Message(), "get order 7: order not found");
}

TEST(Error, JoinListsMessagesPerLineAndSearchesEachBranch) {
  Error other("disk full");
  Error joined = Join({other, Wrap(errNotFound(), "b")});
  EXPECT_EQ(joined.Message(), "disk full\nb: order not found");
  EXPECT_TRUE(Is(joined, errNotFound()));
  EXPECT_TRUE(Is(joined, other));
  EXPECT_EQ(joined.Causes().size(), 2u);
}

TEST(Error, AsFindsTypedDetailThroughWraps) {
  Error e = Wrap(Error::WithDetail("HTTP 503", HttpStatus{503}), "list orders");
  const HttpStatus* st = As<HttpStatus>(e);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->status, 503);
  EXPECT_EQ(As<OsError>(e), nullptr);
  EXPECT_EQ(OsErrorCode(Wrap(NewOsError("service does not exist", 1060), "restart")), 1060);
}

TEST(Error, ResultCarriesErrorValue) {
  auto f = []() -> Result<int> { return FailWrap(errNotFound(), "load"); };
  auto r = f();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "load: order not found");
}

}  // namespace
}  // namespace tandril

/*
 * Runs the client's order, return and accounting calls against a scripted local HTTP server and
 * checks the requests sent, the values decoded and the error texts. Each test sets up a handler
 * that picks its answer from the request, points a client with a FakeTime at the server, makes the
 * calls and then looks at the recorded hits. Two handlers serve paged answers from a map keyed by
 * page number, which lets the tests trace the pages a walk reads and where it stops. A table of
 * single-request operations puts the calls through the same failures.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "jtl/client.h"
#include "scripted_jtl.h"

namespace tandril::jtl {
namespace {

using namespace std::chrono_literals;
using tandril::testing::FakeTime;
using testing::Hit;
using testing::Reply;
using testing::ScriptedJtl;

// Dereferences the parse result unchecked, so pass only valid RFC 3339 literals.
Time at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

TEST(PagedQuery, KeysSortedAndReservedCharactersEscaped) {
  struct Case {
    std::optional<Time> since;
    const char* want;
  };
  // A zero time counts as no time and leaves createdSince out. Otherwise the offset stays as
  // given, ":" becomes %3A and "+" becomes %2B, as a bare plus in a query is commonly read as a
  // space. Fractions are cut, not rounded: 10:00:00.987 is sent as 10:00:00.
  for (const auto& c : {
           Case{std::nullopt, "pageNumber=2&pageSize=1000"},
           Case{Time{}, "pageNumber=2&pageSize=1000"},
           Case{at("2024-05-01T00:00:00Z"), "createdSince=2024-05-01T00%3A00%3A00Z&pageNumber=2&pageSize=1000"},
           Case{at("2024-05-01T10:00:00+02:00"),
                "createdSince=2024-05-01T10%3A00%3A00%2B02%3A00&pageNumber=2&pageSize=1000"},
           Case{at("2024-05-01T10:00:00.987-03:30"),
                "createdSince=2024-05-01T10%3A00%3A00-03%3A30&pageNumber=2&pageSize=1000"},
       })
    EXPECT_EQ(pagedQuery(c.since, 2, 1000), c.want);
}

// Both edges are covered: 1 and 1000 go through unchanged, while 0, -5 and 1001 all become 1000.
TEST(PagedQuery, APageSizeOutsideOneToAThousandAsksForAThousand) {
  // A tenant entry without sync.batchSize has 0, which JTL-Wawi answers with HTTP 400.
  for (auto [size, want] : {std::pair{0, 1000}, {-5, 1000}, {1001, 1000}, {1, 1}, {250, 250}, {1000, 1000}})
    EXPECT_EQ(pagedQuery(std::nullopt, 1, size), "pageNumber=1&pageSize=" + std::to_string(want)) << size;
}

TEST(ListOrders, SendsTheQueryAndDecodesThePage) {
  ScriptedJtl jtl([](const Hit&, httplib::Response& res) {
    Reply(res, 200,
          R"({"totalItems":2,"pageNumber":2,"pageSize":1000,"totalPages":2,"hasPreviousPage":true,
              "hasNextPage":false,"nextPageNumber":null,"items":[{"id":1},{"id":2}]})");
  });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto page = client.ListOrders(Context::Background(), at("2024-05-01T00:00:00Z"), 2, 1000);
  ASSERT_TRUE(page) << page.error().Message();
  // The target is recorded relative to the API base, without a leading slash, and includes the
  // query.
  EXPECT_EQ(jtl.Hits().at(0).target, "v1/salesOrders?createdSince=2024-05-01T00%3A00%3A00Z&pageNumber=2&pageSize=1000");
  EXPECT_EQ(page->TotalItems, 2);
  EXPECT_TRUE(page->HasPreviousPage);
  // A null nextPageNumber decodes to an empty optional, not to page 0.
  EXPECT_FALSE(page->NextPageNumber);
  ASSERT_EQ(page->Items.size(), 2u);
  EXPECT_EQ(page->Items[1].ID, 2);
}

// Every single-request operation against one answer status or body.
struct Op {
  // The call gives the error, or nothing on success, so operations with different result types fit
  // into one table.
  const char* name;
  std::function<std::optional<Error>(const Client&)> call;
};
// The order of the rows matters: tests below pick ListOrders as index 0 and GetOrder as index 1,
// and one pairs the rows with a list of prefixes by position.
std::vector<Op> operations() {
  // The lambdas copy the context and errOf, so the table stays usable after this function returns.
  const auto bg = Context::Background();
  auto errOf = [](const auto& r) -> std::optional<Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  return {
      {"ListOrders", [=](const Client& c) { return errOf(c.ListOrders(bg, std::nullopt, 1, 10)); }},
      {"GetOrder", [=](const Client& c) { return errOf(c.GetOrder(bg, 42)); }},
      {"GetLineItems", [=](const Client& c) { return errOf(c.GetLineItems(bg, 42)); }},
      {"ListReturns", [=](const Client& c) { return errOf(c.ListReturns(bg, std::nullopt, 1, 10)); }},
      {"GetReturnLineItems", [=](const Client& c) { return errOf(c.GetReturnLineItems(bg, 9)); }},
      {"ListAllAccountingData", [=](const Client& c) { return errOf(c.ListAllAccountingData(bg, 1000)); }},
  };
}

TEST(Operations, AnswerStatusesAndDecodeFailures) {
  // The handler reads both variables by reference, so each assignment below changes the next
  // answer. They are declared before the server so that they outlive it.
  int status = 0;
  std::string body;
  ScriptedJtl jtl([&](const Hit&, httplib::Response& res) { Reply(res, status, body); });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);

  // name -> {402, 404, 418, bad body}
  std::map<std::string, std::array<std::string, 4>> want{
      {"ListOrders",
       {"JTL-Wawi API license required (HTTP 402)", "list orders: HTTP 404", "list orders: HTTP 418",
        "decode orders response: "}},
      {"GetOrder",
       {"JTL-Wawi API license required (HTTP 402)", "JTL order not found (HTTP 404)", "get order 42: HTTP 418",
        "decode order 42: "}},
      {"GetLineItems",
       {"get line items for order 42: HTTP 402", "get line items for order 42: HTTP 404",
        "get line items for order 42: HTTP 418", "decode line items for order 42: "}},
      {"ListReturns",
       {"list returns: HTTP 402", "list returns: HTTP 404", "list returns: HTTP 418", "decode returns: "}},
      {"GetReturnLineItems",
       {"get return line items 9: HTTP 402", "get return line items 9: HTTP 404", "get return line items 9: HTTP 418",
        "decode return line items 9: "}},
      {"ListAllAccountingData",
       {"list accounting data: HTTP 402", "list accounting data: HTTP 404", "list accounting data: HTTP 418",
        "decode accounting data: "}},
  };
  // An operation without a row in the table makes at() throw, so a new one needs its four texts
  // here too.
  for (const auto& op : operations()) {
    const auto& w = want.at(op.name);
    body = "{}";
    for (int i = 0; i < 3; ++i) {
      // 402 has a text of its own for ListOrders and GetOrder, and 404 for GetOrder alone; the
      // other operations report the bare status. 418 stands for a status that no operation treats
      // specially.
      status = std::array{402, 404, 418}[i];
      auto err = op.call(client);
      ASSERT_TRUE(err) << op.name << " " << status;
      EXPECT_EQ(err->Message(), w[i]) << op.name;
    }
    status = 200;
    // One body breaks several decoders: GetOrder trips over the outer id, the order and return
    // lists over the id inside items, and accounting data over DocumentId.
    body = R"({"id":"not a number","items":[{"id":"x","DocumentId":"x"}]} )";
    // The two line item calls expect a bare array instead of an envelope, so they need a bad body
    // of that shape to fail on the id itself.
    if (std::string(op.name).starts_with("Get") && std::string(op.name) != "GetOrder") body = R"([{"id":"x"}])";
    auto err = op.call(client);
    ASSERT_TRUE(err) << op.name;
    // Only the start is compared, because the decoder's own detail follows the prefix.
    EXPECT_TRUE(err->Message().starts_with(w[3])) << err->Message();
  }
  status = 402;
  // Callers tell these two failures apart by error identity, so matching the text alone would not
  // be enough.
  EXPECT_TRUE(Is(*operations()[0].call(client), ErrJTLLicenseRequired()));
  status = 404;
  EXPECT_TRUE(Is(*operations()[1].call(client), ErrOrderNotFound()));
}

// A number no double holds, or an integer outside 64 bits, is an error of the
// answer (the request fails and is retried later), never the end of the process.
TEST(Operations, NumbersOutOfRangeFailTheAnswer) {
  std::string body;
  ScriptedJtl jtl([&](const Hit&, httplib::Response& res) { Reply(res, 200, body); });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  const std::map<std::string, std::string> prefix{
      {"ListOrders", "decode orders response: "},
      {"GetOrder", "decode order 42: "},
      {"GetLineItems", "decode line items for order 42: "},
      {"ListReturns", "decode returns: "},
      {"GetReturnLineItems", "decode return line items 9: "},
      {"ListAllAccountingData", "decode accounting data: "},
  };
  // 1e400 is beyond the largest double, about 1.8e308, and is refused as a number. The other two
  // would fit a double but not an integer field: one lies just below the signed 64-bit minimum,
  // the other is 2^64, one above the unsigned maximum.
  struct Case {
    std::string value, want;
  } cases[] = {
      {"1e400", "number out of range: 1e400"},
      {"-1e400", "number out of range: -1e400"},
      {"-9223372036854775809", "expected integer, got number"},
      {"18446744073709551616", "expected integer, got number"},
  };
  for (const auto& op : operations()) {
    // True for GetLineItems and GetReturnLineItems, whose answers are bare arrays.
    const bool list = std::string(op.name).starts_with("Get") && std::string(op.name) != "GetOrder";
    for (const auto& c : cases) {
      // The value stands under both totalItems and id, so the paged calls meet it in the envelope
      // and GetOrder in the order. Both spellings of the empty list are present to suit either
      // kind of page.
      body = list ? R"([{"id":)" + c.value + "}]"
                  : R"({"totalItems":)" + c.value + R"(,"id":)" + c.value + R"(,"items":[],"Items":[]})";
      auto err = op.call(client);
      ASSERT_TRUE(err) << op.name << " " << c.value;
      EXPECT_TRUE(err->Message().starts_with(prefix.at(op.name))) << err->Message();
      // The message must also name the cause. For 1e400 that includes the number as it was written
      // in the answer.
      EXPECT_NE(err->Message().find(c.want), std::string::npos) << err->Message();
    }
  }
  // The order page's fast reader leaves such pages to the general one as well.
  body = R"({"totalItems":1,"hasNextPage":false,"items":[{"id":7,"salesOrderPaymentDetails":{"stillToPay":1e400}}]})";
  auto page = client.ListOrders(Context::Background(), std::nullopt, 1, 10);
  ASSERT_FALSE(page);
  // Compared whole: the operation's prefix and the number's message, with nothing added for the
  // number's place deep inside the payment details.
  EXPECT_EQ(page.error().Message(), "decode orders response: number out of range: 1e400");
}

TEST(Operations, SendFailuresCarryTheOperationPrefix) {
  // A server is started only to obtain a port and is gone when the block ends, so connections to
  // that port find nobody listening. The port has to be copied out before then.
  int port;
  {
    tandril::testing::TestServer gone;
    gone.Start();
    port = gone.port;
  }
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise("http://127.0.0.1:" + std::to_string(port) + "/api/"), ft);
  // In the same order as the rows of operations(). What follows "Get " is the transport's own text
  // and is not compared.
  const std::vector<std::string> prefixes{"list orders: Get ",
                                          "get order 42: Get ",
                                          "get line items for order 42: Get ",
                                          "list returns: Get ",
                                          "get return line items 9: Get ",
                                          "list accounting data: Get "};
  auto ops = operations();
  for (size_t i = 0; i < ops.size(); ++i) {
    auto err = ops[i].call(client);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->Message().starts_with(prefixes[i])) << err->Message();
  }
  // Five tries have four waits between them, so the six operations make 24 in all. FakeTime counts
  // them.
  EXPECT_EQ(ft.Waits().size(), ops.size() * 4) << "each was tried five times";
}

TEST(Operations, RoutesOfTheSingleRequests) {
  // The line item check comes first because those paths would otherwise fall through to the single
  // order at the end. It serves orders and returns alike. The path is compared without the query,
  // which only the target carries.
  ScriptedJtl jtl([](const Hit& h, httplib::Response& res) {
    if (h.path.ends_with("lineitems")) return Reply(res, 200, R"([{"id":1,"sku":"A"}])");
    if (h.path == "v1/accountingData") return Reply(res, 200, R"({"items":[{"DocumentId":5,"Type":1}]})");
    Reply(res, 200, R"({"id":42,"number":"AU-42"})");
  });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto o = client.GetOrder(Context::Background(), 42);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Number, "AU-42");
  auto li = client.GetLineItems(Context::Background(), 42);
  ASSERT_TRUE(li);
  EXPECT_EQ(li->at(0).SKU, "A");
  auto rli = client.GetReturnLineItems(Context::Background(), 9);
  ASSERT_TRUE(rli);
  auto docs = client.ListAllAccountingData(Context::Background(), 1000);
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  // The document was sent with Type 1, which counts as a refund.
  EXPECT_TRUE(docs->at(0).IsRefund());
  std::vector<std::string> targets;
  for (const auto& h : jtl.Hits()) targets.push_back(h.target);
  // Comparing the whole list also proves that each call made exactly one request, in this order.
  EXPECT_EQ(targets,
            (std::vector<std::string>{"v1/salesOrders/42", "v1/salesOrders/42/lineitems", "v1/returns/9/lineitems",
                                      "v1/accountingData?pageNumber=1&pageSize=1000"}));
}

// Pages keyed by number; a page may leave out nextPageNumber.
struct pageSpec {
  std::vector<int> ids;
  bool hasNext;
  std::optional<int> next;
  int status = 200;
};
// The handler keeps its own copy of the map, as the tests pass in temporaries.
ScriptedJtl::Handler pagesHandler(std::map<int, pageSpec> pages) {
  return [pages](const Hit& h, httplib::Response& res) {
    // The 11 is the length of "pageNumber=", and atoi stops at the following "&". The key must be
    // in the target, since a failed search is not handled here.
    auto pos = h.target.find("pageNumber=");
    int n = std::atoi(h.target.c_str() + pos + 11);
    auto it = pages.find(n);
    // A walk that asks for a page the test did not plan gets a 404 and so fails visibly.
    if (it == pages.end()) return Reply(res, 404, "no page");
    if (it->second.status != 200) return Reply(res, it->second.status, "failed");
    // The totals are fixed and unrelated to the pages in the map, so a test can tell that they
    // were passed on and not counted.
    nlohmann::json j{{"totalItems", 99}, {"totalPages", 9}, {"pageNumber", n}, {"hasNextPage", it->second.hasNext}};
    // Created explicitly so that a page without ids sends an empty list instead of null.
    j["items"] = nlohmann::json::array();
    for (int id : it->second.ids) j["items"].push_back({{"id", id}});
    if (it->second.next) j["nextPageNumber"] = *it->second.next;
    Reply(res, 200, j.dump());
  };
}

std::vector<int64_t> idsOf(const std::vector<SalesOrder>& os) {
  std::vector<int64_t> out;
  for (const auto& o : os) out.push_back(o.ID);
  return out;
}

TEST(ListAllOrders, FollowsNextPageNumberAndStopsWithoutIt) {
  // Page 1 names page 3, so 2 is never asked for. Page 3 claims more but names no page, which ends
  // this walk: page 4 stays unread and two requests are made. IterateOrderPages counts on in the
  // same situation.
  ScriptedJtl jtl(pagesHandler({{1, {{1, 2}, true, 3}}, {3, {{3}, true, std::nullopt}}, {4, {{4}, false, {}}}}));
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  std::vector<SalesOrder> out;
  ASSERT_TRUE(client.ListAllOrders(Context::Background(), std::nullopt, 2, out));
  EXPECT_EQ(idsOf(out), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(jtl.Hits().size(), 2u);
}

TEST(ListAllOrders, AFailingPageKeepsWhatWasReadAndReturnsItsError) {
  ScriptedJtl jtl(pagesHandler({{1, {{1, 2}, true, 2}}, {2, {{}, true, 3, 402}}}));
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  std::vector<SalesOrder> out;
  auto st = client.ListAllOrders(Context::Background(), std::nullopt, 2, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "JTL-Wawi API license required (HTTP 402)");
  // The orders of page 1 stay in the caller's vector although the call reports an error, so a
  // filled vector alone does not mean a complete list.
  EXPECT_EQ(idsOf(out), (std::vector<int64_t>{1, 2}));
}

TEST(ListAllReturns, FollowsNextPageNumber) {
  // Page 2 names page 3 but says there is no next page, and that flag decides. Asking for page 3
  // would get a 404 and fail the walk.
  ScriptedJtl jtl(pagesHandler({{1, {{1}, true, 2}}, {2, {{2}, false, 3}}}));
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  std::vector<Return> out;
  ASSERT_TRUE(client.ListAllReturns(Context::Background(), std::nullopt, 100, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(jtl.Hits()[0].target.starts_with("v1/returns?pageNumber=1&pageSize=100"));
}

TEST(IterateOrderPages, CountsOnWithoutNextPageNumberAndSkipsEmptyPages) {
  // From page 1 the walk counts on to 2, which is empty and never reaches the callback, then to 3,
  // which names 5, where it ends. Starts of 0 and -3 are taken as 1, and a start of 7 reads that
  // page alone.
  ScriptedJtl jtl(pagesHandler({{1, {{1, 2}, true, std::nullopt}},
                                {2, {{}, true, std::nullopt}},
                                {3, {{3}, true, 5}},
                                {5, {{5}, false, std::nullopt}},
                                {7, {{7}, false, std::nullopt}}}));
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  for (auto [start, wantPages] :
       std::vector<std::pair<int, std::vector<int>>>{{0, {1, 3, 5}}, {-3, {1, 3, 5}}, {7, {7}}}) {
    std::vector<int> pages;
    // Returning an empty Status means success and lets the walk continue. The checks inside use
    // EXPECT because ASSERT cannot be used in a lambda that returns a value.
    auto st = client.IterateOrderPages(Context::Background(), std::nullopt, 2, start, [&](const OrderPage& p) {
      pages.push_back(p.Page);
      EXPECT_FALSE(p.Orders.empty());
      EXPECT_EQ(p.TotalItems, 99);
      EXPECT_EQ(p.TotalPages, 9);
      return Status{};
    });
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(pages, wantPages) << "start " << start;
  }
}

TEST(IterateOrderPages, ErrorsOfPagesCallbacksAndCancellation) {
  ScriptedJtl jtl(pagesHandler({{1, {{1}, true, 2}}, {2, {{}, true, 3, 401}}}));
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto noop = [](const OrderPage&) { return Status{}; };

  auto failed = client.IterateOrderPages(Context::Background(), std::nullopt, 1, 1, noop);
  ASSERT_FALSE(failed);
  // The walk puts the page number in front of the error that ListOrders already prefixed, which is
  // why "list orders" appears twice.
  EXPECT_EQ(failed.error().Message(), "list orders page 2: list orders: HTTP 401");

  // Static so that the lambda below can use it without a capture.
  static const Error stop("stop here");
  auto stopped = client.IterateOrderPages(Context::Background(), std::nullopt, 1, 1,
                                          [](const OrderPage&) -> Status { return std::unexpected(stop); });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().SameAs(stop)) << "the callback's error comes back unchanged";

  // Counted first, because the walks above have already left hits on this server.
  const size_t before = jtl.Hits().size();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the walk starts, so not even the first page may be requested. The hit count
  // at the end confirms it.
  cancel();
  auto cancelled = client.IterateOrderPages(ctx, std::nullopt, 1, 1, noop);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrCanceled()));
  EXPECT_EQ(jtl.Hits().size(), before);
}

// Accounting-data pages keyed by number, in PascalCase as the published API
// spells the envelope; `next` < 0 leaves "NextPageNumber" out.
struct docPage {
  std::vector<int> ids;
  bool hasNext;
  int next = -1;
  int status = 200;
};
ScriptedJtl::Handler docPagesHandler(std::map<int, docPage> pages) {
  return [pages](const Hit& h, httplib::Response& res) {
    auto pos = h.target.find("pageNumber=");
    // A request without a page number is answered with page 1, unlike in pagesHandler.
    int n = pos == std::string::npos ? 1 : std::atoi(h.target.c_str() + pos + 11);
    auto it = pages.find(n);
    if (it == pages.end()) return Reply(res, 404, "no page");
    if (it->second.status != 200) return Reply(res, it->second.status, "failed");
    nlohmann::json j{
        {"TotalItems", 99}, {"PageNumber", n}, {"PageSize", 2}, {"TotalPages", 9}, {"HasNextPage", it->second.hasNext}};
    if (it->second.next >= 0) j["NextPageNumber"] = it->second.next;
    j["Items"] = nlohmann::json::array();
    for (int id : it->second.ids) j["Items"].push_back({{"DocumentId", id}, {"Type", 1}});
    Reply(res, 200, j.dump());
  };
}

std::vector<int64_t> documentIds(const std::vector<AccountingDocument>& docs) {
  std::vector<int64_t> out;
  for (const auto& d : docs) out.push_back(d.DocumentID);
  return out;
}

TEST(ListAllAccountingData, WalksThePagesTheAnswerAnnounces) {
  // The field want holds the document ids expected in the result, pagesRead the pages requested,
  // including any that turned out empty.
  struct Case {
    const char* name;
    std::map<int, docPage> pages;
    std::vector<int64_t> want;
    std::vector<int> pagesRead;
  };
  // In the first case the last page names itself, which is no loop because it also says nothing
  // follows. In the third, pages 1 and 2 name no successor and the walk counts on to 3, which is
  // empty and ends it although it claims more; otherwise page 4 would be asked for and answered
  // with 404.
  const std::vector<Case> cases{
      // The published API always names the next page, the last one too (= TotalPages).
      {"next page numbers",
       {{1, {{1, 2}, true, 2}}, {2, {{3, 4}, true, 3}}, {3, {{5}, false, 3}}},
       {1, 2, 3, 4, 5},
       {1, 2, 3}},
      {"a page skipped by its number", {{1, {{1}, true, 4}}, {4, {{4}, false, 4}}}, {1, 4}, {1, 4}},
      {"more without a number counts on", {{1, {{1}, true}}, {2, {{2}, true}}, {3, {{}, true}}}, {1, 2}, {1, 2, 3}},
      {"no next page", {{1, {{7}, false}}}, {7}, {1}},
  };
  for (const auto& c : cases) {
    ScriptedJtl jtl(docPagesHandler(c.pages));
    FakeTime ft;
    auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
    auto docs = client.ListAllAccountingData(Context::Background(), 2);
    ASSERT_TRUE(docs) << c.name << ": " << docs.error().Message();
    EXPECT_EQ(documentIds(*docs), c.want) << c.name;
    std::vector<std::string> targets, want;
    for (const auto& h : jtl.Hits()) targets.push_back(h.target);
    for (int p : c.pagesRead) want.push_back("v1/accountingData?pageNumber=" + std::to_string(p) + "&pageSize=2");
    EXPECT_EQ(targets, want) << c.name;
  }
}

TEST(ListAllAccountingData, AnAnswerWithoutPagingKeysIsTheWholeList) {
  // A missing HasNextPage reads as false, so the walk ends after one request. The two bodies also
  // show that either spelling of the list key is accepted.
  for (const char* body : {R"({"items":[{"DocumentId":5,"Type":1},{"DocumentId":6,"Type":0}]})",
                           R"({"Items":[{"DocumentId":5,"Type":1},{"DocumentId":6,"Type":0}],"TotalItems":2})"}) {
    ScriptedJtl jtl([&](const Hit&, httplib::Response& res) { Reply(res, 200, body); });
    FakeTime ft;
    auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
    // The 0 is outside the allowed range and goes out as 1000.
    auto docs = client.ListAllAccountingData(Context::Background(), 0);
    ASSERT_TRUE(docs) << docs.error().Message();
    EXPECT_EQ(documentIds(*docs), (std::vector<int64_t>{5, 6})) << body;
    ASSERT_EQ(jtl.Hits().size(), 1u);
    EXPECT_EQ(jtl.Hits()[0].target, "v1/accountingData?pageNumber=1&pageSize=1000") << "page size as normalised";
  }
}

TEST(ListAllAccountingData, ALaterPageThatFailsOrLoopsFailsTheWholeRead) {
  struct Case {
    std::map<int, docPage> pages;
    const char* want;
  };
  // A next page must lie beyond the current one: page 2 naming itself, or page 1 naming page 0, is
  // an error, as following it would read the same pages again without end. In each case the
  // documents already read are not returned, whereas ListAllOrders keeps what it has.
  for (const auto& c : {
           Case{{{1, {{1}, true, 2}}, {2, {{}, false, -1, 418}}}, "list accounting data: HTTP 418"},
           Case{{{1, {{1}, true, 2}}, {2, {{2}, true, 2}}},
                "list accounting data: page 2 names page 2 as the next one"},
           Case{{{1, {{1}, true, 0}}}, "list accounting data: page 1 names page 0 as the next one"},
       }) {
    ScriptedJtl jtl(docPagesHandler(c.pages));
    FakeTime ft;
    auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
    auto docs = client.ListAllAccountingData(Context::Background(), 2);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error().Message(), c.want);
  }
  // Page 1 decodes and page 2 carries text for an id, so the failure comes only after a good page.
  // The "&" in the search keeps page 10 and the like from matching page 1.
  ScriptedJtl broken([](const Hit& h, httplib::Response& res) {
    if (h.target.find("pageNumber=1&") != std::string::npos)
      return Reply(res, 200, R"({"HasNextPage":true,"NextPageNumber":2,"Items":[{"DocumentId":1}]})");
    Reply(res, 200, R"({"HasNextPage":false,"Items":[{"DocumentId":"two"}]})");
  });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(broken.BaseURL()), ft);
  auto docs = client.ListAllAccountingData(Context::Background(), 2);
  ASSERT_FALSE(docs);
  // A decode failure on a later page has the same prefix as one on the first, with no page number
  // in it.
  EXPECT_TRUE(docs.error().Message().starts_with("decode accounting data: ")) << docs.error().Message();
}

TEST(DiscoverAndCount, OnePageReadsOfTheTotals) {
  // Requests with a createdSince are refused with 402, so one server serves both the successful
  // reads and the failing one at the end.
  ScriptedJtl jtl([](const Hit& h, httplib::Response& res) {
    if (h.target.find("createdSince") != std::string::npos) return Reply(res, 402, "");
    Reply(res, 200, R"({"totalItems":1234,"totalPages":1234,"items":[{"id":1}]})");
  });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto size = client.DiscoverOrders(Context::Background(), std::nullopt);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->TotalItems, 1234);
  // With one order per page the number of pages equals the number of orders, hence 1234 for both.
  EXPECT_EQ(size->TotalPages, 1234);
  auto n = client.CountOrders(Context::Background());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1234);
  // Both calls ask for a single order, which is enough because the totals come from the envelope
  // and not from counting items.
  EXPECT_EQ(jtl.Hits()[0].target, "v1/salesOrders?pageNumber=1&pageSize=1");
  EXPECT_EQ(jtl.Hits()[1].target, "v1/salesOrders?pageNumber=1&pageSize=1");

  auto unlicensed = client.DiscoverOrders(Context::Background(), at("2024-01-01T00:00:00Z"));
  ASSERT_FALSE(unlicensed);
  EXPECT_EQ(unlicensed.error().Message(), "discover order count: JTL-Wawi API license required (HTTP 402)");
  // The added prefix must not hide the cause: the wrapped error still matches the licence error.
  EXPECT_TRUE(Is(unlicensed.error(), ErrJTLLicenseRequired()));
}

}  // namespace
}  // namespace tandril::jtl

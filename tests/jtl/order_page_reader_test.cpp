// The fast reader of order pages against the general one: the same records for
// the simulator's pages, and no answer of its own where a page is not plain.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jtl/json_decode.h"
#include "jtl/order_page_reader.h"
#include "scripted_jtl.h"
#include "sim/jtl_sim.h"

namespace tandril::jtl {
namespace {

// An absent time prints as "-", so it cannot be mistaken for a time that is present but zero. The
// nanosecond format keeps fractions, so a lost millisecond shows up in the comparison.
std::string when(const std::optional<Time>& t) { return t ? FormatRFC3339Nano(*t) : "-"; }

// Empty fields keep their separators, so a value that lands in a neighbouring field changes the
// text: an address with only ID 3 and the city Köln prints as "3||||||Köln|||||".
std::string describe(const Address& a) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", a.ID, a.Company, a.FirstName, a.LastName, a.Street,
                     a.PostalCode, a.City, a.State, a.CountryIso, a.CountryName, a.EmailAddress, a.PhoneNumber);
}

// Every field, times with their offsets.
std::string describe(const SalesOrder& o) {
  // The comparison sees only what is printed here. A field added to SalesOrder or its details
  // needs a placeholder and an argument below, or the two readers could differ in it unnoticed.
  const auto& p = o.PaymentDetails;
  const auto& s = o.ShippingDetail;
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|[{}]|[{}]|{}|[{}|{}|{}|{}|{}|{}|{}]|[{}|{}|{}|{}|{}]|{}|{}|{}|{}", o.ID,
                     o.Number, o.ExternalNumber, o.BillingNumber, o.CompanyID, o.CustomerID, o.CustomerVatID,
                     o.MerchantVatID, describe(o.BillingAddress), describe(o.ShipmentAddress), when(o.SalesOrderDate),
                     p.PaymentMethodID, p.PaymentStatus, p.TotalGrossAmount, p.CurrencyIso, p.CurrencyFactor,
                     when(p.DateOfPayment), p.StillToPay, s.ShippingMethodID, s.DeliveryCompleteStatus,
                     when(s.ShippingDate), when(s.EstimatedDeliveryDate), when(s.DeliveredDate), o.IsCancelled,
                     o.LanguageIso, o.SalesChannelID, o.TransactionStatusID);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed decode
// the caller goes on with whatever was read so far.
PagedResponse<SalesOrder> general(std::string_view body) {
  PagedResponse<SalesOrder> out;
  auto st = DecodeBody(body, out);
  EXPECT_TRUE(st) << st.error().Message();
  return out;
}

// The first argument is the fast reader's page, the second the general one's.
void expectSame(const PagedResponse<SalesOrder>& a, const PagedResponse<SalesOrder>& b) {
  EXPECT_EQ(a.TotalItems, b.TotalItems);
  EXPECT_EQ(a.PageNumber, b.PageNumber);
  EXPECT_EQ(a.PageSize, b.PageSize);
  EXPECT_EQ(a.TotalPages, b.TotalPages);
  EXPECT_EQ(a.HasPreviousPage, b.HasPreviousPage);
  EXPECT_EQ(a.HasNextPage, b.HasNextPage);
  EXPECT_EQ(a.NextPageNumber, b.NextPageNumber);
  // Stops before the loop when the counts differ, since the loop indexes both lists with the first
  // one's size. This leaves only the helper; the calling test carries on.
  ASSERT_EQ(a.Items.size(), b.Items.size());
  for (size_t i = 0; i < a.Items.size(); ++i) EXPECT_EQ(describe(a.Items[i]), describe(b.Items[i])) << i;
}

// The first page of 1,000 orders of a simulator started with these options.
std::string firstPage(const sim::JtlSimOptions& o) {
  // The simulator lives only within this function, so the request must be finished and the body
  // returned by value before it ends.
  auto s = sim::JtlSim::Start(o);
  EXPECT_TRUE(s) << s.error().Message();
  if (!s) return {};
  tandril::testing::FakeTime ft;
  Client client = testing::TestClient(testing::OnPremise((*s)->BaseURL()), ft);
  // Sent as a bare request because the tests need the undecoded body, which ListOrders would not
  // hand out. With 600 or 300 orders, a page size of 1000 puts them all on one page.
  auto req = client.newRequest("GET", "v1/salesOrders?pageNumber=1&pageSize=1000");
  EXPECT_TRUE(req);
  if (!req) return {};
  auto resp = client.send(Context::Background(), *req);
  EXPECT_TRUE(resp) << resp.error().Message();
  return resp ? resp->body : std::string();
}

// The simulator's orders of every kind (foreign currencies, guests, missing
// addresses, milliseconds, both offsets), in both time forms: read alike.
TEST(OrderPageReaderTest, ReadsTheSimulatorsPagesAsTheGeneralReaderDoes) {
  for (bool utc : {false, true}) {
    SCOPED_TRACE(utc);
    sim::JtlSimOptions o;
    o.orders = 600;
    o.seed = 3;
    o.utcTimes = utc;
    const std::string body = firstPage(o);
    auto fast = readPlainOrderPage(body);
    // A declined page must end the test here, because the lines below dereference the result.
    ASSERT_TRUE(fast) << "a page as JTL-Wawi sends it is plain";
    EXPECT_EQ(fast->Items.size(), 600u);
    expectSame(*fast, general(body));
  }
}

// The vendor's published shapes spell every key in PascalCase: the fast reader
// takes those pages too, and reads them as the general reader does.
TEST(OrderPageReaderTest, ReadsTheVendorShapesAsTheGeneralReaderDoes) {
  sim::JtlSimOptions o;
  o.orders = 300;
  o.seed = 5;
  o.shapes = sim::Shapes::kVendor;
  const std::string page = firstPage(o);
  // Without this check the test could pass on a page spelled in camelCase and prove nothing about
  // PascalCase.
  ASSERT_NE(page.find("\"TotalItems\""), std::string::npos) << "the vendor's spelling";
  auto fast = readPlainOrderPage(page);
  ASSERT_TRUE(fast) << "a page in the vendor's shapes is plain";
  EXPECT_EQ(fast->Items.size(), 300u);
  expectSame(*fast, general(page));
  // A small page by hand with an address and most keys left out. "CustomerVatId" also differs in
  // its last letter's case from the field CustomerVatID.
  const std::string body = R"({"TotalItems":1,"HasNextPage":false,"NextPageNumber":1,"Items":[{"ID":7,)"
                           R"("ShipmentAddress":{"City":"Bonn"},"CustomerVatId":"DE1"}]})";
  fast = readPlainOrderPage(body);
  ASSERT_TRUE(fast);
  expectSame(*fast, general(body));
  // Checked against the literal as well, since expectSame only shows that the two readers agree,
  // not that either is right.
  EXPECT_EQ(fast->Items.at(0).ShipmentAddress.City, "Bonn");
}

TEST(OrderPageReaderTest, NullsAndMissingKeysLeaveFieldsZero) {
  // The null order keeps its place in the list, so the order with ID 7 is at index 1. Unknown
  // keys, nested ones included, are passed over, and "shipmentaddress" is matched without its
  // capital.
  const std::string body = R"({"totalItems":2,"pageNumber":1,"pageSize":1000,"totalPages":1,"hasPreviousPage":false,
    "hasNextPage":false,"nextPageNumber":null,"extra":{"x":[1,2]},"items":[null,{"id":7,"number":null,
    "billingAddress":null,"shipmentaddress":{"city":"Köln","id":3},"salesOrderDate":"2024-05-01T10:00:00+02:00",
    "salesOrderPaymentDetails":{"paymentStatus":2,"totalGrossAmount":19,"dateOfPayment":null,"stillToPay":0.5},
    "salesOrderShippingDetail":{},"isCancelled":true,"unknown":"x"}]})";
  auto fast = readPlainOrderPage(body);
  ASSERT_TRUE(fast);
  expectSame(*fast, general(body));
  EXPECT_EQ(fast->Items.at(1).ShipmentAddress.City, "Köln");
  // The offset is kept as sent; converted to UTC it would read 08:00:00Z.
  EXPECT_EQ(FormatRFC3339(fast->Items.at(1).SalesOrderDate), "2024-05-01T10:00:00+02:00");
}

// Pages the fast reader leaves to the general one, which then reads or refuses them.
TEST(OrderPageReaderTest, AnythingNotPlainIsLeftToTheGeneralReader) {
  // The items text is raw JSON placed after the "items" key, so a case can also supply something
  // other than a list.
  struct Case {
    const char* name;
    std::string items;
    bool generalReads;
  };
  // The numeric cases sit just past a limit: 9223372036854775808 is one more than a signed 64-bit
  // integer holds, and 4294967296 is 2^32, which would become 0 if cut to 32 bits.
  const Case cases[] = {
      {"a key twice", R"([{"id":7,"id":8}])", true},
      {"a key twice in two capitalisations", R"([{"id":7,"Id":8}])", true},
      {"a nested key twice in two capitalisations", R"([{"id":7,"shipmentaddress":{"city":"Bonn","City":"Köln"}}])",
       true},
      {"an integral float for an integer", R"([{"id":7.0}])", true},
      {"an integer above 2^63", R"([{"id":9223372036854775808}])", false},
      {"a number for text", R"([{"id":7,"number":12}])", false},
      {"text for a flag", R"([{"id":7,"isCancelled":"yes"}])", false},
      {"a time that is no time", R"([{"id":7,"salesOrderDate":"gestern"}])", false},
      {"a status beyond int", R"([{"id":7,"salesOrderPaymentDetails":{"paymentStatus":4294967296}}])", false},
      {"a list for an address", R"([{"id":7,"billingAddress":[]}])", false},
      {"an order that is a number", R"([7])", false},
      {"items that are an object", R"({"id":7})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = R"({"totalItems":1,"hasNextPage":false,"items":)" + c.items + "}";
    // Declining is a separate outcome from failing: the fast reader gives no result in each case,
    // while generalReads says whether the general one accepts the same body.
    EXPECT_FALSE(readPlainOrderPage(body));
    PagedResponse<SalesOrder> out;
    EXPECT_EQ(bool(DecodeBody(body, out)), c.generalReads);
  }
  EXPECT_FALSE(readPlainOrderPage(R"({"items":[)")) << "broken JSON";
  EXPECT_FALSE(readPlainOrderPage("null"));
}

}  // namespace
}  // namespace tandril::jtl

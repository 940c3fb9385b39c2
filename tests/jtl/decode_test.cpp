/*
 * Feeds JSON text to the decoders and checks both the records that come out and the exact error
 * texts. Three entry points are exercised: decodeList takes a list body in several shapes,
 * DecodeBody fills one record or a plain vector, and DecodeOrderPage reads a whole order page. A
 * call reports failure through its result, so the tests check that result before they look at the
 * filled record. Shared rules run through the cases: keys match in different capitalisations, null
 * reads like a missing key, and a wrong type fails the whole record with a message that names the
 * path to the field.
 */
#include <gtest/gtest.h>

#include <thread>

#include "jtl/json_decode.h"
#include "jtl/master_records.h"
#include "jtl/order_page_reader.h"

namespace tandril::jtl {
namespace {

// Six spellings of a list must end in the same kind of vector. An envelope whose items are null
// and a bare null both count as an empty list, not as a failure. The key of the envelope may be
// written "items" or "Items", and a total beside it is no obstacle.
TEST(DecodeList, BareListAndItemsEnvelopeGiveTheSameList) {
  struct Case {
    const char* body;
    size_t want;
  };
  for (auto c : {Case{R"([{"id":1},{"id":2}])", 2}, Case{R"({"items":[{"id":1},{"id":2}]})", 2},
                 Case{R"({"Items":[{"id":1}],"totalItems":1})", 1}, Case{R"({"items":null})", 0}, Case{"null", 0},
                 Case{"[]", 0}}) {
    // Three leftover elements go in, so the sizes show that decodeList replaces the old content.
    // If it appended, the first case would give 5 instead of 2 and the empty cases would give 3.
    std::vector<Return> out{Return{}, Return{}, Return{}};
    auto st = decodeList(c.body, out);
    ASSERT_TRUE(st) << c.body << ": " << st.error().Message();
    EXPECT_EQ(out.size(), c.want) << c.body;
  }
}

// An object without an items key is not an empty list: "{}" fails, while {"items":null} succeeds.
// The shape error quotes the body with outer blanks cut and each inner run of white space folded
// to one blank, which keeps a multi-line HTML answer on a single line of the message.
TEST(DecodeList, OtherShapesFail) {
  std::vector<Return> out;
  auto empty = decodeList("{}", out);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "unexpected JSON shape: {}");
  auto text = decodeList("\"hello\"\n", out);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "unexpected JSON shape: \"hello\"");
  auto broken = decodeList("<html>\n  Bad Gateway\n</html>", out);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "unexpected JSON shape: <html> Bad Gateway </html>");
  // A wrong type inside the envelope is that decode error, not a shape error.
  auto inner = decodeList(R"({"items":[{"id":"seven"}]})", out);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().Message(), "return: field id: expected integer, got string");
}

// The target type decides what decodeList does with the envelope. For a vector it takes just the
// items; for a PagedResponse it has to keep the paging fields that stand beside them.
TEST(DecodeList, APageObjectDecodesWhole) {
  PagedResponse<Return> page;
  auto st = decodeList(R"({"totalItems":5,"pageNumber":2,"hasNextPage":true,"items":[{"id":3}]})", page);
  ASSERT_TRUE(st);
  EXPECT_EQ(page.TotalItems, 5);
  EXPECT_EQ(page.PageNumber, 2);
  EXPECT_TRUE(page.HasNextPage);
  // The body has no nextPageNumber, so the optional stays empty and a caller can tell "not given"
  // from a real page number.
  EXPECT_FALSE(page.NextPageNumber);
  ASSERT_EQ(page.Items.size(), 1u);
}

// One order covers several rules at once. "ID", "EXTERNALNUMBER" and "City" differ in case from
// the usual keys, companyId is null for a plain integer and must leave 0, and somethingNew is an
// unknown key with a nested value that has to be skipped whole.
TEST(Decode, SalesOrderWithMixedCaseKeysNullsAndOffsets) {
  const char* body = R"({
    "ID": 4711, "number": "AU-1", "EXTERNALNUMBER": "SHOP-9", "customerId": 17, "companyId": null,
    "billingAddress": {"emailAddress": "a@b.de", "City": "Köln"},
    "shipmentAddress": {"city": "Bonn", "countryIso": "DE", "postalCode": "53111", "state": null},
    "salesOrderDate": "2024-05-01T10:00:00.123+02:00",
    "salesOrderPaymentDetails": {"paymentMethodId": 3, "paymentStatus": 2, "currencyIso": "EUR",
                                 "dateOfPayment": null, "totalGrossAmount": 99.5},
    "salesOrderShippingDetail": {"shippingMethodId": 9, "deliveryCompleteStatus": 1,
                                 "shippingDate": "2024-05-02T08:00:00Z"},
    "isCancelled": true, "salesChannelId": "5-30-0", "somethingNew": {"x": [1, 2]}
  })";
  SalesOrder o;
  auto st = DecodeBody(body, o);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(o.ID, 4711);
  EXPECT_EQ(o.Number, "AU-1");
  EXPECT_EQ(o.ExternalNumber, "SHOP-9");
  EXPECT_EQ(o.CustomerID, 17);
  EXPECT_EQ(o.CompanyID, 0);
  EXPECT_EQ(o.BillingAddress.EmailAddress, "a@b.de");
  EXPECT_EQ(o.BillingAddress.City, "Köln");
  EXPECT_EQ(o.ShipmentAddress.City, "Bonn") << "\"shipmentaddress\" in any capitalisation";
  EXPECT_EQ(o.ShipmentAddress.CountryIso, "DE");
  // The offset is kept beside the instant: +02:00 is 2 * 3600 = 7200 seconds. Without it the
  // formatter could not give back the text that came in, as the next check demands; a time ending
  // in Z has offset 0.
  EXPECT_EQ(o.SalesOrderDate.offsetSeconds, 7200);
  EXPECT_EQ(FormatRFC3339Nano(o.SalesOrderDate), "2024-05-01T10:00:00.123+02:00");
  EXPECT_EQ(o.PaymentDetails.PaymentMethodID, 3);
  EXPECT_EQ(o.PaymentDetails.PaymentStatus, 2);
  EXPECT_EQ(o.PaymentDetails.CurrencyIso, "EUR");
  // dateOfPayment is an explicit null here, while deliveredDate further down is missing from the
  // body. Both must leave the optional empty.
  EXPECT_FALSE(o.PaymentDetails.DateOfPayment);
  EXPECT_EQ(o.ShippingDetail.ShippingMethodID, 9);
  ASSERT_TRUE(o.ShippingDetail.ShippingDate);
  EXPECT_EQ(o.ShippingDetail.ShippingDate->offsetSeconds, 0);
  EXPECT_FALSE(o.ShippingDetail.DeliveredDate);
  EXPECT_TRUE(o.IsCancelled);
  EXPECT_EQ(o.SalesChannelID, "5-30-0");
}

// The message is built from the outside in: record, field, then the nested record and its field. A
// city of 5 thus reads "sales order: field shipmentaddress: address: field city: ...". No
// conversion is tried, so neither "1" for an integer nor 1 for a boolean is accepted.
TEST(Decode, WrongTypesFailTheRecord) {
  struct Case {
    const char* body;
    const char* want;
  };
  for (auto c :
       {Case{R"({"id":"1"})", "sales order: field id: expected integer, got string"},
        Case{R"({"isCancelled":1})", "sales order: field isCancelled: expected boolean, got number"},
        Case{R"({"salesOrderDate":"yesterday"})", "sales order: field salesOrderDate"},
        Case{R"({"shipmentaddress":{"city":5}})",
             "sales order: field shipmentaddress: address: field city: expected string, got number"},
        Case{R"({"salesOrderPaymentDetails":[]})", "sales order: field salesOrderPaymentDetails: expected object"},
        Case{"[]", "sales order: expected an object, got array"}}) {
    SalesOrder o;
    auto st = DecodeBody(c.body, o);
    ASSERT_FALSE(st) << c.body;
    // Only the start is compared because some wanted texts stop early. For the date "yesterday"
    // the case pins the field name and leaves the parser's own wording open.
    EXPECT_TRUE(st.error().Message().starts_with(c.want)) << st.error().Message();
  }
}

TEST(Decode, SkuInAnyCapitalisation) {
  for (const char* key : {"sKU", "SKU", "Sku", "sku"}) {
    // In the format string doubled braces stand for single ones, so the key "sKU" gives
    // {"sKU":"ART-1","name":"Shirt"}. The same text goes to both line types, which must agree on
    // the spelling rule.
    const std::string obj = fmt::format(R"({{"{}":"ART-1","name":"Shirt"}})", key);
    SalesOrderLineItem li;
    ASSERT_TRUE(DecodeBody(obj, li));
    EXPECT_EQ(li.SKU, "ART-1") << key;
    ReturnLineItem rli;
    ASSERT_TRUE(DecodeBody(obj, rli));
    EXPECT_EQ(rli.SKU, "ART-1") << key;
  }
}

// Prices, rates and quantities are doubles, yet JSON may write them as whole numbers: 10, 5 and 19
// must be accepted as readily as 11.9.
TEST(Decode, LineItemFields) {
  SalesOrderLineItem li;
  auto st = DecodeBody(R"({"id":1,"salesOrderId":2,"itemId":3,"name":"Shirt","type":1,"quantity":2.5,
    "salesPriceNet":10,"salesPriceGross":11.9,"discount":5,"purchasePriceNet":4.2,"taxRate":19,"notice":null})",
                       li);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(li.ItemID, 3);
  EXPECT_EQ(li.Type, 1);
  EXPECT_DOUBLE_EQ(li.Quantity, 2.5);
  EXPECT_DOUBLE_EQ(li.SalesPriceNet, 10);
  EXPECT_DOUBLE_EQ(li.SalesPriceGross, 11.9);
  EXPECT_DOUBLE_EQ(li.Discount, 5);
  EXPECT_DOUBLE_EQ(li.PurchasePriceNet, 4.2);
  EXPECT_DOUBLE_EQ(li.TaxRate, 19);
}

// Both spellings of the key are sent with different values, so a decoder that mapped either one
// would leave a non-empty Source. The neighbouring fields still decode, which shows that the key
// is skipped rather than ending the read.
TEST(Decode, ReturnLineSourceIsNeverReadFromJSON) {
  ReturnLineItem rli;
  ASSERT_TRUE(DecodeBody(R"({"id":5,"credit":true,"returnReasonId":2,"source":"creditNote","Source":"x"})", rli));
  EXPECT_TRUE(rli.Credit);
  EXPECT_EQ(rli.ReturnReasonID, 2);
  EXPECT_EQ(rli.Source, "");
}

// DecodeBody fills a vector straight from a bare array here. The two documents mix camelCase,
// PascalCase and capitals, and the second one leaves out the date and the lines.
TEST(Decode, AccountingDocumentKeysAndOptionalIds) {
  std::vector<AccountingDocument> docs;
  auto st = DecodeBody(R"([
    {"documentNumber":"GU-1","DOCUMENTID":77,"documentDate":"2024-06-01T12:00:00+02:00","type":1,
     "salesOrderId":4711,"isCancelled":false,
     "accountDataLineItems":[{"itemId":3,"name":"Shirt","quantity":1,"sku":"ignored","sortOrder":2},
                             {"ItemId":null,"Name":"Shipping","Quantity":1,"SortOrder":1}]},
    {"DocumentNumber":"RE-1","DocumentId":78,"Type":0,"SalesOrderId":null}
  ])",
                       docs);
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].DocumentNumber, "GU-1");
  EXPECT_EQ(docs[0].DocumentID, 77);
  EXPECT_EQ(docs[0].DocumentDate.offsetSeconds, 7200);
  EXPECT_EQ(docs[0].SalesOrderID, std::optional<int64_t>(4711));
  ASSERT_EQ(docs[0].LineItems.size(), 2u);
  EXPECT_EQ(docs[0].LineItems[0].ItemID, std::optional<int64_t>(3));
  EXPECT_EQ(docs[0].LineItems[0].SortOrder, 2);
  // This line's id is null, as on a shipping line that belongs to no article. It must come out as
  // an empty optional, not as article 0.
  EXPECT_FALSE(docs[0].LineItems[1].ItemID);
  EXPECT_FALSE(docs[1].SalesOrderID);
  EXPECT_TRUE(docs[1].LineItems.empty());

  // A failure inside a list gives the list's field and then the inner record with its own field.
  // The position of the bad entry is not part of the text.
  AccountingDocument bad;
  auto fail = DecodeBody(R"({"AccountDataLineItems":[{"Quantity":"one"}]})", bad);
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().Message(),
            "accounting document: field AccountDataLineItems: accounting line item: field Quantity: expected number, "
            "got string");
}

// For these two ids a missing key, null and 0 all become an empty optional, so code that tests the
// optional need not test for 0 as well. Just 0 is folded: -3 comes through as a value.
TEST(Decode, ZeroIdsOfDocumentsAndTheirLinesMeanNone) {
  struct Case {
    const char* value;  // JSON text of the id, or nullptr to leave the key out
    std::optional<int64_t> want;
  };
  for (const auto& c : {Case{nullptr, std::nullopt}, Case{"null", std::nullopt}, Case{"0", std::nullopt},
                        Case{"4711", 4711}, Case{"-3", -3}}) {
    const std::string id = c.value ? c.value : "";
    // {0} is used twice, so the same id text lands in the document and in its line; 4711 gives
    // "SalesOrderId":4711 and "ItemId":4711. Leaving a key out cannot be done by filling in a
    // value, hence the separate body for nullptr.
    const std::string body =
        c.value ? fmt::format(R"({{"DocumentId":1,"SalesOrderId":{0},"AccountDataLineItems":[{{"ItemId":{0}}}]}})", id)
                : std::string(R"({"DocumentId":1,"AccountDataLineItems":[{}]})");
    AccountingDocument d;
    auto st = DecodeBody(body, d);
    ASSERT_TRUE(st) << body << ": " << st.error().Message();
    EXPECT_EQ(d.SalesOrderID, c.want) << body;
    ASSERT_EQ(d.LineItems.size(), 1u);
    EXPECT_EQ(d.LineItems[0].ItemID, c.want) << body;
  }
}

// Returns and their lines hold these ids as plain integers, unlike accounting documents. Missing,
// null and 0 all end as 0, so 0 is what a caller must read as "none".
TEST(Decode, ReturnsAndReturnLinesInBothSpellings) {
  struct Case {
    const char* ret;
    const char* line;
    int64_t wantReturnOrder, wantLineOrder, wantItem;
  };
  for (const auto& c : {
           // The order endpoints' camelCase: the return names its order, lines may not.
           Case{R"({"id":9,"salesOrderId":4711,"returnDate":"2024-06-01T12:00:00+02:00"})",
                R"({"id":1,"itemId":2000,"sKU":"A","credit":true})", 4711, 0, 2000},
           // PascalCase of the published API: a return spanning orders names none (0),
           // its lines name theirs; a line without article has ItemId 0.
           Case{R"({"Id":9,"SalesOrderId":0,"ReturnDate":"2024-06-01T12:00:00+02:00"})",
                R"({"Id":1,"SalesOrderId":4712,"ItemId":0,"Sku":"A","Credit":true})", 0, 4712, 0},
           Case{R"({"Id":9,"ReturnDate":"2024-06-01T12:00:00+02:00"})", R"({"Id":1,"SalesOrderId":null})", 0, 0, 0},
       }) {
    Return r;
    ASSERT_TRUE(DecodeBody(c.ret, r)) << c.ret;
    EXPECT_EQ(r.ID, 9);
    EXPECT_EQ(r.SalesOrderID, c.wantReturnOrder) << c.ret;
    EXPECT_EQ(r.ReturnDate.offsetSeconds, 7200);
    ReturnLineItem line;
    ASSERT_TRUE(DecodeBody(c.line, line)) << c.line;
    EXPECT_EQ(line.SalesOrderID, c.wantLineOrder) << c.line;
    EXPECT_EQ(line.ItemID, c.wantItem) << c.line;
  }
  // The body writes SalesOrderId but the message says salesOrderId: the error uses the decoder's
  // spelling of the key, not the one that arrived.
  ReturnLineItem bad;
  auto st = DecodeBody(R"({"SalesOrderId":"4711"})", bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "return line item: field salesOrderId: expected integer, got string");
}

// The name is chosen in steps: a flat name that is not empty, then a German translation with a
// name, then the first translation with a name, then nothing. German is "de", "GER" or "Deu" here,
// compared as a whole code. With "dk" before "de-ch" the answer is therefore "Defekt DK"; a test
// on the first two letters would wrongly pick "x".
TEST(Decode, ReturnReasonNameFlatOrFromItsTranslations) {
  struct Case {
    const char* body;
    const char* want;
  };
  for (
      const auto& c : {
          Case{R"({"id":1,"name":"Defekt"})", "Defekt"},
          Case{R"({"Id":1,"Translations":[{"LanguageIso":"en","Name":"Broken"},{"LanguageIso":"de","Name":"Defekt"}]})",
               "Defekt"},
          Case{
              R"({"Id":1,"Translations":[{"LanguageIso":"en","Name":"Broken"},{"LanguageIso":"GER","Name":"Kaputt"}]})",
              "Kaputt"},
          Case{R"({"Id":1,"Translations":[{"LanguageIso":"fr","Name":"Cassé"},{"LanguageIso":"Deu","Name":"Defekt"}]})",
               "Defekt"},
          // No German entry, or a German one without name: the first that has a name.
          Case{R"({"Id":1,"Translations":[{"LanguageIso":"en","Name":""},{"LanguageIso":"fr","Name":"Cassé"},
                                           {"LanguageIso":"en","Name":"Broken"}]})",
               "Cassé"},
          Case{R"({"Id":1,"Translations":[{"LanguageIso":"de","Name":""},{"LanguageIso":"en","Name":"Broken"}]})",
               "Broken"},
          // Codes that merely contain a German code are other languages.
          Case{
              R"({"Id":1,"Translations":[{"LanguageIso":"dk","Name":"Defekt DK"},{"LanguageIso":"de-ch","Name":"x"}]})",
              "Defekt DK"},
          // A flat name wins; an empty one does not.
          Case{R"({"id":1,"name":"Flach","Translations":[{"LanguageIso":"de","Name":"Übersetzt"}]})", "Flach"},
          Case{R"({"id":1,"name":"","Translations":[{"LanguageIso":"de","Name":"Übersetzt"}]})", "Übersetzt"},
          // Neither: no name, as before.
          Case{R"({"id":1})", ""},
          Case{R"({"id":1,"Translations":[]})", ""},
          Case{R"({"id":1,"Translations":null})", ""},
          Case{R"({"id":1,"Translations":[{"LanguageIso":"de","Name":null}]})", ""},
      }) {
    ReturnReason r;
    auto st = DecodeBody(c.body, r);
    ASSERT_TRUE(st) << c.body << ": " << st.error().Message();
    EXPECT_EQ(r.ID, 1);
    EXPECT_EQ(r.Name, c.want) << c.body;
  }
  // Null translations mean no name, but a value of the wrong type fails the whole reason, even
  // though a name is not required. An entry that is a plain string fails in the same way.
  for (const auto& [body, want] : std::vector<std::pair<const char*, const char*>>{
           {R"({"Id":1,"Translations":{"de":"Defekt"}})",
            "return reason: field Translations: expected list, got object"},
           {R"({"Id":1,"Translations":[{"LanguageIso":"de","Name":7}]})",
            "return reason: field Translations: return reason translation: field Name: expected string, got number"},
           {R"({"Id":1,"Translations":["Defekt"]})",
            "return reason: field Translations: return reason translation: expected an object"},
       }) {
    ReturnReason r;
    auto st = DecodeBody(body, r);
    ASSERT_FALSE(st) << body;
    EXPECT_TRUE(st.error().Message().starts_with(want)) << st.error().Message();
  }
}

// Each type from 0 to 5 is tried with both cancel states. The expected value does not mention
// IsCancelled, so a cancelled credit note must still count as a refund.
TEST(AccountingDocument, IsRefundOnlyForCreditNotesAndCorrections) {
  for (int type = 0; type <= 5; ++type)
    for (bool cancelled : {false, true}) {
      AccountingDocument d;
      d.Type = type;
      d.IsCancelled = cancelled;
      EXPECT_EQ(d.IsRefund(), type == DocumentTypeCredit || type == DocumentTypeInvoiceCorrection) << type;
    }
}

// Order pages are read on the engine's task threads, which end after each cycle:
// the reader's buffers must survive threads ending (on Windows too).
TEST(DecodeOrderPage, PagesReadOnThreadsThatEnd) {
  const std::string body = R"({"totalItems":1,"pageNumber":1,"pageSize":100,"totalPages":1,"hasPreviousPage":false,
    "hasNextPage":false,"nextPageNumber":null,"items":[{"id":7,"number":"A-7",
    "salesOrderDate":"2024-05-01T10:00:00+02:00","salesOrderPaymentDetails":{"totalGrossAmount":19.5}}]})";
  // Four new threads start in each round and have ended before the next round begins. Repeating
  // this twenty times gives later threads the chance to meet whatever earlier ones left behind.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed. It must not grow while they run.
    std::vector<std::string> numbers(4);
    for (size_t i = 0; i < numbers.size(); ++i)
      threads.emplace_back([&, i] {
        // A failed read or a wrong item count leaves the string empty, and the main thread reports
        // it by comparing with "A-7". An ASSERT inside the lambda would merely leave the lambda,
        // not the test.
        auto page = DecodeOrderPage(body);
        if (page && page->Items.size() == 1) numbers[i] = page->Items[0].Number;
      });
    // The join comes first for two reasons: the strings may be read only once the writers are
    // done, and destroying a std::thread that is still joinable ends the program.
    for (auto& t : threads) t.join();
    for (const auto& n : numbers) ASSERT_EQ(n, "A-7") << "round " << round;
  }
}

}  // namespace
}  // namespace tandril::jtl

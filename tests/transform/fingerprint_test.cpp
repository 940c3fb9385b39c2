/*
 * Pins the exact texts and SHA-256 digests by which changes to an order are detected. Credited
 * return lines are first condensed into a refund fingerprint, which the order-level (tier 1) text
 * then embeds, while the full text spells out each order line and return line instead. Tests
 * compare the readable text before the digest where both are pinned, so a mismatch shows which
 * field moved. Most of them build a fresh Golden and alter single fields, so an edit to that
 * fixture shifts the pinned strings and digests together.
 */
#include "transform/fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixtures.h"

namespace tandril::transform {
namespace {

// One order with a product line, a shipping line, a JTL return (one credited and
// one uncredited line) and a credit note that borrowed the return's reason.
struct Golden {
  jtl::SalesOrder order;
  std::vector<jtl::SalesOrderLineItem> lines;
  // Tests address entries by position: [0] is return 900 and [1] is credit note 501.
  std::vector<ReturnWithItems> refunds;

  Golden() {
    order.ID = 4711;
    order.Number = "AU-4711";
    order.ExternalNumber = "SHOP-77";
    // The last argument is the offset in seconds. The text keeps this local time with +02:00 and
    // does not convert it to UTC.
    order.SalesOrderDate = FromCivil(2024, 5, 1, 10, 30, 0, 250000000, 2 * 3600);  // fraction is dropped
    order.PaymentDetails.CurrencyIso = "EUR";
    order.PaymentDetails.PaymentStatus = 2;
    order.PaymentDetails.PaymentMethodID = 3;
    order.PaymentDetails.TotalGrossAmount = 123.45;
    order.ShippingDetail.DeliveryCompleteStatus = 1;
    order.ShippingDetail.ShippingMethodID = 8;
    order.BillingAddress.EmailAddress = "kunde@example.de";
    order.ShipmentAddress.City = "Leipzig";
    order.ShipmentAddress.PostalCode = "04109";
    order.ShipmentAddress.CountryIso = "DE";
    order.CustomerID = 77;
    // Fields outside the fingerprints.
    order.SalesChannelID = "2-1-1";
    // The street is set so that the pinned texts, which do not contain it, show that it stays out.
    order.ShipmentAddress.Street = "Hauptstr. 1";

    jtl::SalesOrderLineItem product{.ID = 5001,
                                    .ItemID = 101,
                                    .Name = "Teekanne",
                                    .SKU = "TK-01",
                                    .Type = 0,
                                    .Quantity = 2,
                                    .SalesPriceNet = 10,
                                    .SalesPriceGross = 11.9,
                                    .Discount = 10,
                                    .PurchasePriceNet = 4.2,
                                    .TaxRate = 19};
    // SKU and ItemID are left unset on purpose: the full text must still write their slots, as an
    // empty string and a 0, so that later values keep their position.
    jtl::SalesOrderLineItem shipping{.ID = 5002,
                                     .Name = "Versand",
                                     .Type = 2,
                                     .Quantity = 1,
                                     .SalesPriceNet = 4.12,
                                     .SalesPriceGross = 4.9,
                                     .TaxRate = 19};
    lines = {product, shipping};

    ReturnWithItems ret;
    ret.Return = jtl::Return{.ID = 900, .SalesOrderID = 4711, .ReturnDate = FromCivil(2024, 5, 10, 8, 0, 0, 0, 0)};
    ret.Items = {
        jtl::ReturnLineItem{.ID = 31,
                            .SalesOrderLineItemID = 5001,
                            .SKU = "TK-01",
                            .Quantity = 1,
                            .Credit = true,
                            .ReturnReasonID = 3,
                            .ReturnReasonComment = "Glas gesprungen"},
        jtl::ReturnLineItem{.ID = 32, .SalesOrderLineItemID = 5001, .SKU = "TK-01", .Quantity = 1},
    };
    // The credit note carries Source "gs", which opens its refund row and adds the "|S|gs|501"
    // tail in the full text. Its line names no order line, so that slot reads 0.
    ReturnWithItems note;
    note.Return = jtl::Return{.ID = 501, .SalesOrderID = 4711, .ReturnDate = FromCivil(2024, 5, 11, 9, 15, 0, 0, 7200)};
    note.Items = {jtl::ReturnLineItem{.ID = 1,
                                      .ItemID = 101,
                                      .SKU = "TK-01",
                                      .Quantity = 1,
                                      .Credit = true,
                                      .ReturnReasonID = 3,
                                      .ReturnReasonComment = "Glas gesprungen",
                                      .Source = "gs"}};
    refunds = {ret, note};
  }
};

// Common start of the order-level and the full text, valid only for the id prefix "shop1-". The
// empty slot between customer 77 and DE is the state, which Golden leaves unset. There is no
// closing pipe, because each test appends its own tail.
const char* kOrderLevel =
    "PFX|shop1-4711|AU-4711|SHOP-77|2024-05-01T10:30:00+02:00|EUR|2|1|false|kunde@example.de|Leipzig|04109|3|8|77||DE";
// One row per credited line: source, return id, SKU, quantity, return date, reason id, comment,
// then a newline. The note's row comes first although the note is second in the list: in byte
// order "g" (0x67) lies below "|" (0x7C).
const char* kRefundText =
    "gs|501|TK-01|1.000000|2024-05-11T09:15:00+02:00|3|Glas gesprungen\n"
    "|900|TK-01|1.000000|2024-05-10T08:00:00Z|3|Glas gesprungen\n";
const char* kRefundFingerprint = "065e37b998f9d062ddad3d5778de0b454dc56fa86f7ae3ad56dfc027603d0efe";

TEST(Fingerprint, GoldenRefundFingerprint) {
  Golden g;
  EXPECT_EQ(refundText(g.refunds), kRefundText);
  EXPECT_EQ(RefundFingerprint(g.refunds), kRefundFingerprint);
}

// The RF part exists only when a refund fingerprint is passed in. With an empty one the text ends
// right after the gross total, so an order without credited returns has no empty RF slot.
TEST(Fingerprint, GoldenTier1) {
  Golden g;
  std::string rf = RefundFingerprint(g.refunds);
  EXPECT_EQ(orderLevelText(g.order, rf, "shop1-"),
            std::string(kOrderLevel) + "|TG|123.450000|RF|" + kRefundFingerprint + "|");
  EXPECT_EQ(HashOrderLevel(g.order, rf, "shop1-"), "4d57dd3fc366187099344c583b0f4cb8dc904aacda45482db07f3cea9bc6892f");

  EXPECT_EQ(orderLevelText(g.order, "", "shop1-"), std::string(kOrderLevel) + "|TG|123.450000|");
  EXPECT_EQ(HashOrderLevel(g.order, "", "shop1-"), "2cf7f6083d4ecd3c7901bb60be2c1626881e4937a880c1b1b1fe216bab999bcf");
}

TEST(Fingerprint, GoldenFull) {
  Golden g;
  // The full text has neither the TG nor the RF part. An order line gives id, SKU, name, article
  // id, quantity, net, gross, purchase price, discount, tax rate and type. A return line follows
  // "|R|" and takes its date from the return it belongs to.
  std::string want = std::string(kOrderLevel) +
                     "|5001|TK-01|Teekanne|101|2.000000|10.000000|11.900000|4.200000|10.000000|19.000000|0"
                     "|5002||Versand|0|1.000000|4.120000|4.900000|0.000000|0.000000|19.000000|2"
                     "|R|31|5001|TK-01|1.000000|true|2024-05-10T08:00:00Z|3|Glas gesprungen"
                     "|R|32|5001|TK-01|1.000000|false|2024-05-10T08:00:00Z|0|"
                     "|R|1|0|TK-01|1.000000|true|2024-05-11T09:15:00+02:00|3|Glas gesprungen|S|gs|501";
  EXPECT_EQ(fullText(g.order, g.lines, g.refunds, "shop1-"), want);
  EXPECT_EQ(HashOrder(g.order, g.lines, g.refunds, "shop1-"),
            "a3603b2bcaa7bdaf0835910dd9ba9e068b1810683d9254a06f130a0fc1537d8b");
}

// HashOrder must digest the very bytes that fullText returns, however the writes are split up. The
// expected digest therefore comes from a single Write of the whole text.
TEST(Fingerprint, LongTextsHashLikeTheirText) {
  // Texts beyond the stream's buffer, with values longer than the buffer itself.
  Golden g;
  g.order.BillingAddress.EmailAddress = std::string(5000, 'e');
  // A copied line takes 84 characters, so 200 of them give 16800, and the 5000 of the email
  // address lift the text above the 20000 checked below. The standard lets push_back take an
  // element of the same vector even when it reallocates.
  for (int i = 0; i < 200; ++i) g.lines.push_back(g.lines[0]);
  std::string text = fullText(g.order, g.lines, g.refunds, "p");
  Sha256Stream h;
  h.Write(text);
  EXPECT_EQ(HashOrder(g.order, g.lines, g.refunds, "p"), h.HexDigest());
  EXPECT_GT(text.size(), 20000u);
}

TEST(Fingerprint, Tier1FieldsAndWhatTheyLeaveOut) {
  using Change = std::function<void(Golden&)>;
  // The two flags say whether the change must alter the order-level hash and the full hash. The
  // gross total is the case that reaches tier 1 alone. Street and sales channel reach neither, so
  // changing them goes unnoticed by both.
  struct Case {
    const char* name;
    Change change;
    bool tier1, full;
  } cases[] = {
      {"line SKU", [](Golden& g) { g.lines[0].SKU = "TK-02"; }, false, true},
      {"line discount", [](Golden& g) { g.lines[0].Discount = 15; }, false, true},
      {"return reason comment", [](Golden& g) { g.refunds[0].Items[1].ReturnReasonComment = "x"; }, false, true},
      {"payment status", [](Golden& g) { g.order.PaymentDetails.PaymentStatus = 1; }, true, true},
      {"delivery status", [](Golden& g) { g.order.ShippingDetail.DeliveryCompleteStatus = 2; }, true, true},
      {"cancelled", [](Golden& g) { g.order.IsCancelled = true; }, true, true},
      {"shipping city", [](Golden& g) { g.order.ShipmentAddress.City = "Halle"; }, true, true},
      {"gross total", [](Golden& g) { g.order.PaymentDetails.TotalGrossAmount = 123.46; }, true, false},
      {"state", [](Golden& g) { g.order.ShipmentAddress.State = "Sachsen"; }, true, true},
      {"street", [](Golden& g) { g.order.ShipmentAddress.Street = "Ring 2"; }, false, false},
      {"sales channel", [](Golden& g) { g.order.SalesChannelID = "5-30-0"; }, false, false},
  };
  Golden base;
  std::string rf = RefundFingerprint(base.refunds);
  std::string t1 = HashOrderLevel(base.order, rf, "shop1-");
  std::string full = HashOrder(base.order, base.lines, base.refunds, "shop1-");
  for (const auto& c : cases) {
    // A new Golden per case keeps the changes from adding up.
    Golden g;
    c.change(g);
    EXPECT_EQ(HashOrderLevel(g.order, rf, "shop1-") != t1, c.tier1) << c.name;
    EXPECT_EQ(HashOrder(g.order, g.lines, g.refunds, "shop1-") != full, c.full) << c.name;
  }
}

// Without a credited line the fingerprint is the empty string, not the digest of an empty text.
// That is what lets the order-level text drop its RF part. The full text still lists the lines,
// now marked false.
TEST(Fingerprint, UncreditedReturnsLeaveNoRefundPart) {
  Golden g;
  for (auto& r : g.refunds)
    for (auto& l : r.Items) l.Credit = false;
  EXPECT_EQ(RefundFingerprint(g.refunds), "");
  EXPECT_EQ(RefundFingerprint({}), "");
  EXPECT_EQ(orderLevelText(g.order, RefundFingerprint(g.refunds), "shop1-"),
            std::string(kOrderLevel) + "|TG|123.450000|");
  std::string full = fullText(g.order, g.lines, g.refunds, "shop1-");
  EXPECT_NE(full.find("|R|31|5001|TK-01|1.000000|false|"), std::string::npos) << full;
}

TEST(Fingerprint, RefundFingerprintIgnoresArrivalOrder) {
  Golden g;
  g.refunds[0].Items.push_back(jtl::ReturnLineItem{.ID = 33, .SKU = "TK-03", .Quantity = 2, .Credit = true});
  std::string want = RefundFingerprint(g.refunds);
  auto shuffled = g.refunds;
  std::reverse(shuffled.begin(), shuffled.end());
  // After the outer reversal return 900 sits at index 1, so this reverses the list with the two
  // credited lines.
  std::reverse(shuffled[1].Items.begin(), shuffled[1].Items.end());
  EXPECT_EQ(RefundFingerprint(shuffled), want);
  // The full fingerprint follows the order as delivered.
  EXPECT_NE(HashOrder(g.order, g.lines, shuffled, ""), HashOrder(g.order, g.lines, g.refunds, ""));
}

// rfind with position 0 can match only at the start, so a result of 0 means the text begins with
// the given string.
TEST(Fingerprint, PrefixIsWrittenBeforeTheIdWithoutSeparator) {
  Golden g;
  EXPECT_EQ(orderLevelText(g.order, "", "").rfind("PFX|4711|AU-4711|", 0), 0u);
  EXPECT_EQ(orderLevelText(g.order, "", "x").rfind("PFX|x4711|", 0), 0u);
  EXPECT_NE(HashOrderLevel(g.order, "", ""), HashOrderLevel(g.order, "", "x"));
  EXPECT_NE(HashOrder(g.order, g.lines, g.refunds, ""), HashOrder(g.order, g.lines, g.refunds, "x"));
}

// A tie can arise only for values a double holds exactly. 0.0078125 is 1/128 and lies midway, so
// the even digit 2 wins; 0.0234375 is 3/128 and goes from 7 up to 8. 123456.7890125 has no exact
// double, and the stored value lies just below the midpoint, hence ...012. Negative zero and tiny
// negative values keep their sign.
TEST(Fingerprint, FloatsWithSixDecimalsCorrectlyRounded) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {1, "1.000000"},
      {19.99, "19.990000"},
      {0.1 + 0.2, "0.300000"},
      {0.0078125, "0.007812"},  // exact tie: to even
      {0.0234375, "0.023438"},  // exact tie: to even
      {2.0000004999, "2.000000"},
      {-2.5, "-2.500000"},
      {-0.0, "-0.000000"},
      {-1e-9, "-0.000000"},
      {1e20, "100000000000000000000.000000"},
      {123456.7890125, "123456.789012"},
  };
  for (const auto& c : cases) {
    Golden g;
    g.lines.resize(1);
    g.lines[0].Quantity = c.v;
    std::string text = fullText(g.order, g.lines, {}, "");
    // Article id 101 before the value and net price 10 after it tie the match to the quantity
    // slot, so the same number elsewhere cannot satisfy the check.
    EXPECT_NE(text.find(std::string("|101|") + c.want + "|10.000000|"), std::string::npos) << c.want << " in " << text;
  }
}

// The first three cases are one instant, 08:30 UTC, written at three offsets. A zero offset is
// written as Z, and a fraction of 999999999 ns is cut off, not rounded up into the next day.
TEST(Fingerprint, TimesKeepTheirDecodedOffset) {
  Golden g;
  Time plus2 = FromCivil(2024, 5, 1, 10, 30, 0, 0, 7200);
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {plus2, "2024-05-01T10:30:00+02:00"},
      {plus2.UTC(), "2024-05-01T08:30:00Z"},
      {plus2.In(-(5 * 3600 + 30 * 60)), "2024-05-01T03:00:00-05:30"},
      {FromCivil(2024, 5, 1, 23, 59, 59, 999999999, 0), "2024-05-01T23:59:59Z"},
      {Time{}, "0001-01-01T00:00:00Z"},  // left unset by JTL-Wawi
  };
  std::vector<std::string> hashes;
  for (const auto& c : cases) {
    g.order.SalesOrderDate = c.t;
    std::string text = orderLevelText(g.order, "", "");
    EXPECT_NE(text.find(std::string("|SHOP-77|") + c.want + "|EUR|"), std::string::npos) << text;
    hashes.push_back(HashOrderLevel(g.order, "", ""));
  }
  EXPECT_NE(hashes[0], hashes[1]);  // same instant, other offset
}

// Values enter the text without escaping or re-encoding: a pipe inside an order number looks like
// a separator, umlauts keep their bytes, and a negative id keeps its sign.
TEST(Fingerprint, ValuesAreWrittenRaw) {
  Golden g;
  g.order.Number = "A|B";
  g.order.BillingAddress.EmailAddress = "ä@ß.de";
  std::string text = orderLevelText(g.order, "", "");
  EXPECT_NE(text.find("|A|B|SHOP-77|"), std::string::npos);
  EXPECT_NE(text.find("|ä@ß.de|"), std::string::npos);
  g.order.ID = -5;
  EXPECT_EQ(orderLevelText(g.order, "", "").rfind("PFX|-5|", 0), 0u);
}

TEST(Fingerprint, SameInputSameFingerprint) {
  Golden a, b;
  EXPECT_EQ(HashOrder(a.order, a.lines, a.refunds, "p"), HashOrder(b.order, b.lines, b.refunds, "p"));
  // Interleaved streams on one thread do not disturb each other.
  Sha256Stream outer;
  outer.Write("abc");
  std::string inner = HashOrder(a.order, a.lines, a.refunds, "p");
  // This is the well-known SHA-256 test vector for "abc", so it checks the digest independently of
  // the order texts.
  EXPECT_EQ(outer.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(inner, HashOrder(a.order, a.lines, a.refunds, "p"));
}

}  // namespace
}  // namespace tandril::transform

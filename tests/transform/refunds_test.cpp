/*
 * Checks how credit notes become refund entries, how those entries replace and borrow from
 * ordinary returns, and how the result is turned into refunds. CreditNotesToRefunds builds a map
 * from order ID to entries, MergeRefunds combines it with the returns map, and mapRefunds turns
 * the entries into refund records. Matching between credit notes and returns runs over the SKU, so
 * the resolve helper decides which lines can meet. The builders fill just the fields the
 * assertions depend on, and log captures check what was skipped.
 */
#include <gtest/gtest.h>

#include <map>

#include "fixtures.h"
#include "logging/log.h"
#include "transform/credit_notes.h"
#include "transform/refund_lines.h"

namespace tandril::transform {
namespace {

using testing::returnLine;

// An itemID of nullopt stands for a line without an article. The sort order matters beyond
// ordering: the conversion uses it as the ID of the refund line.
jtl::AccountingLineItem docLine(std::optional<int64_t> itemID, int sortOrder, double quantity = 1) {
  jtl::AccountingLineItem l;
  l.ItemID = itemID;
  l.SortOrder = sortOrder;
  l.Quantity = quantity;
  l.Name = "Zeile " + std::to_string(sortOrder);
  return l;
}

jtl::AccountingDocument creditNote(int64_t docID, std::optional<int64_t> orderID,
                                   std::vector<jtl::AccountingLineItem> lines, int type = jtl::DocumentTypeCredit) {
  jtl::AccountingDocument d;
  d.DocumentID = docID;
  // This number reappears as the default reason comment, so document 501 yields "GS-501" in the
  // assertions below.
  d.DocumentNumber = "GS-" + std::to_string(docID);
  d.DocumentDate = testing::mayFirst(7200);
  d.Type = type;
  d.SalesOrderID = orderID;
  d.LineItems = std::move(lines);
  return d;
}

// Article 1 -> SKU-1, article 2 -> SKU-2; every other article has no SKU.
std::string resolve(int64_t itemID) { return itemID <= 2 ? "SKU-" + std::to_string(itemID) : ""; }

TEST(CreditNotesToRefunds, ConvertsRefundDocuments) {
  log::Capture cap;
  auto docs = std::vector{
      creditNote(501, 4711, {docLine(1, 1, 2), docLine(2, 2)}),
      creditNote(502, 4711, {docLine(2, 1)}, jtl::DocumentTypeInvoiceCorrection),
      creditNote(503, 4712, {docLine(1, 3)}),
  };
  docs[0].IsCancelled = true;  // plays no part
  auto m = CreditNotesToRefunds(docs, resolve);
  // The size is checked first because operator[] on the map inserts an empty entry for a missing
  // order and would change the count.
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m[4711].size(), 2u);
  const auto& e = m[4711][0];
  EXPECT_EQ(e.Return.ID, 501);
  EXPECT_EQ(e.Return.SalesOrderID, 4711);
  EXPECT_TRUE(e.Return.ReturnDate.Identical(testing::mayFirst(7200)));
  ASSERT_EQ(e.Items.size(), 2u);
  const auto& l = e.Items[0];
  // The line ID is the SortOrder, not the article. Both are 1 here; the merge test uses article 1
  // with sort order 7 and gets gs-501-7.
  EXPECT_EQ(l.ID, 1);
  EXPECT_EQ(l.SalesOrderLineItemID, 0);
  EXPECT_EQ(l.ItemID, 1);
  EXPECT_EQ(l.Name, "Zeile 1");
  EXPECT_EQ(l.SKU, "SKU-1");
  EXPECT_EQ(l.Quantity, 2);
  EXPECT_TRUE(l.Credit);
  EXPECT_EQ(l.ReturnReasonID, 0);
  // With no reason ID on a credit note, its document number fills the comment until a matching
  // return supplies a better one.
  EXPECT_EQ(l.ReturnReasonComment, "GS-501");
  EXPECT_EQ(l.Source, "gs");
  EXPECT_EQ(l.ConditionID, 0);
  EXPECT_EQ(refundLineID(e.Return.ID, l), "gs-501-1");
  EXPECT_EQ(m[4711][1].Return.ID, 502);
  EXPECT_EQ(m[4712].size(), 1u);
  EXPECT_TRUE(cap.Find("credit-note lines skipped").empty());
}

TEST(CreditNotesToRefunds, CountsWhatCannotBeTied) {
  struct Case {
    const char* name;
    std::vector<jtl::AccountingDocument> docs;
    int64_t withoutOrder, withoutArticle, withoutSKU;
    size_t orders;
  };
  // The rows also fix the order of the checks. The third document of the first case has no order
  // but isn't counted, so the type is tested first. In the second case the missing order ends the
  // document before its lines are looked at. Article 9 has an ID but resolves to an empty SKU,
  // which is counted apart from a missing article.
  Case cases[] = {
      {"invoice and credit cancellation are not refunds",
       {creditNote(1, 4711, {docLine(1, 1)}, jtl::DocumentTypeInvoice),
        creditNote(2, 4711, {docLine(1, 1)}, jtl::DocumentTypeCreditCancellation),
        creditNote(3, std::nullopt, {docLine(1, 1)}, jtl::DocumentTypeInvoiceCancellation)},
       0,
       0,
       0,
       0},
      {"no order: one document, no lines counted",
       {creditNote(1, std::nullopt, {docLine(1, 1), docLine(2, 2), docLine(std::nullopt, 3)})},
       1,
       0,
       0,
       0},
      {"one line without article, one without SKU: no entry",
       {creditNote(1, 4711, {docLine(std::nullopt, 1), docLine(9, 2)})},
       0,
       1,
       1,
       0},
      {"article id 0 is no article", {creditNote(1, 4711, {docLine(0, 1), docLine(1, 2)})}, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    log::Capture cap;
    auto m = CreditNotesToRefunds(c.docs, resolve);
    EXPECT_EQ(m.size(), c.orders) << c.name;
    auto recs = cap.Find("credit-note lines skipped");
    // A run that skips nothing must stay silent, so no record with three zeros is expected.
    if (c.withoutOrder + c.withoutArticle + c.withoutSKU == 0) {
      EXPECT_TRUE(recs.empty()) << c.name;
      continue;
    }
    // One record carries the totals of the whole call. ASSERT also guards recs[0] below and ends
    // the entire test on failure, not just this case.
    ASSERT_EQ(recs.size(), 1u) << c.name;
    EXPECT_EQ(recs[0].level, log::Level::Info);
    EXPECT_EQ(recs[0].Text("documents_without_order"), std::to_string(c.withoutOrder)) << c.name;
    EXPECT_EQ(recs[0].Text("lines_without_article"), std::to_string(c.withoutArticle)) << c.name;
    EXPECT_EQ(recs[0].Text("lines_without_sku"), std::to_string(c.withoutSKU)) << c.name;
  }
}

ReturnWithItems jtlReturn(int64_t id, std::vector<jtl::ReturnLineItem> lines) {
  ReturnWithItems r;
  r.Return.ID = id;
  // The order is fixed at 4711 even for the return that is later filed under 4800, so merging has
  // to go by the map key and not by this field.
  r.Return.SalesOrderID = 4711;
  r.Return.ReturnDate = testing::mayFirst();
  r.Items = std::move(lines);
  return r;
}

jtl::ReturnLineItem reasoned(int64_t id, std::string sku, int64_t reason, std::string comment) {
  // Quantity 1 and the credited flag are fixed, since these tests vary only the reason and its
  // comment.
  auto l = returnLine(id, std::move(sku), 1, true);
  l.ReturnReasonID = reason;
  l.ReturnReasonComment = std::move(comment);
  return l;
}

TEST(MergeRefunds, CreditNotesReplaceReturnsAndBorrowTheirReasons) {
  RefundMap returns;
  returns[4711] = {jtlReturn(90, {reasoned(31, "SKU-1", 3, "C")})};
  returns[4800] = {jtlReturn(91, {reasoned(40, "SKU-9", 0, "")})};
  RefundMap notes = CreditNotesToRefunds({creditNote(501, 4711, {docLine(1, 7)})}, resolve);

  // Passing returns as an lvalue keeps the original usable, so it can be compared after the merge.
  auto merged = MergeRefunds(returns, &notes);
  ASSERT_EQ(merged[4711].size(), 1u);
  const auto& e = merged[4711][0];
  EXPECT_EQ(e.Return.ID, 501);
  ASSERT_EQ(e.Items.size(), 1u);
  EXPECT_EQ(e.Items[0].ReturnReasonID, 3);
  EXPECT_EQ(e.Items[0].ReturnReasonComment, "C");
  EXPECT_EQ(refundLineID(e.Return.ID, e.Items[0]), "gs-501-7");
  // An order with returns only keeps them as they are.
  ASSERT_EQ(merged[4800].size(), 1u);
  EXPECT_EQ(merged[4800][0].Return.ID, 91);
  EXPECT_EQ(merged[4800][0].Items[0].ID, 40);
  // The inputs stay as they were.
  EXPECT_EQ(notes[4711][0].Items[0].ReturnReasonID, 0);
  EXPECT_EQ(returns[4711][0].Return.ID, 90);
}

TEST(MergeRefunds, EmptyReturnCommentKeepsTheCreditNoteNumber) {
  RefundMap returns;
  returns[4711] = {jtlReturn(90, {reasoned(31, "SKU-1", 3, "")})};
  RefundMap notes = CreditNotesToRefunds({creditNote(501, 4711, {docLine(1, 1)})}, resolve);
  auto merged = MergeRefunds(returns, &notes);
  const auto& l = merged[4711][0].Items[0];
  // ID and comment are borrowed separately: the reason ID is taken over, while an empty comment
  // must not wipe out the document number.
  EXPECT_EQ(l.ReturnReasonID, 3);
  EXPECT_EQ(l.ReturnReasonComment, "GS-501");
  auto reasons = testing::lookups().ReturnReasons;
  EXPECT_EQ(refundReason(l, reasons.get()), "Defekt: GS-501");
}

TEST(MergeRefunds, WithoutCreditNotesTheReturnsMapComesBackItself) {
  RefundMap returns;
  returns[4711] = {jtlReturn(90, {reasoned(31, "SKU-1", 3, "C")})};
  // The address of the vector's buffer serves as its identity. Moving the map keeps it, whereas a
  // copy would allocate another buffer while this one is still in use.
  const ReturnWithItems* entries = returns[4711].data();
  RefundMap empty;
  // An empty map and a null pointer both mean there are no credit notes, and both must pass the
  // returns through.
  auto merged = MergeRefunds(std::move(returns), &empty);
  EXPECT_EQ(merged[4711].data(), entries);  // moved through, not copied
  auto again = MergeRefunds(std::move(merged), nullptr);
  EXPECT_EQ(again[4711].data(), entries);
}

TEST(EnrichWithReturnReasons, FirstReasonPerSkuWins) {
  std::vector<ReturnWithItems> credits{jtlReturn(
      501, {reasoned(1, "SKU-1", 0, "GS-501"), reasoned(2, "sku-1", 0, "GS-501"), reasoned(3, "SKU-2", 0, "GS-501")})};
  std::vector<ReturnWithItems> returns{
      jtlReturn(90, {reasoned(31, "SKU-1", 3, "erste"), reasoned(32, "", 4, "ohne SKU"), reasoned(33, "SKU-2", 0, "")}),
      jtlReturn(91, {reasoned(41, "SKU-1", 4, "zweite")}),
  };
  auto out = enrichWithReturnReasons(credits, returns);
  // Only the credit entries come out; returns serve as a source of reasons and add no entries.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Return.ID, 501);
  EXPECT_EQ(out[0].Items[0].ReturnReasonID, 3);
  EXPECT_EQ(out[0].Items[0].ReturnReasonComment, "erste");
  // SKU comparison is exact: sku-1 is another article.
  EXPECT_EQ(out[0].Items[1].ReturnReasonID, 0);
  EXPECT_EQ(out[0].Items[1].ReturnReasonComment, "GS-501");
  // A return line without reason lends none.
  EXPECT_EQ(out[0].Items[2].ReturnReasonComment, "GS-501");
  EXPECT_EQ(credits[0].Items[0].ReturnReasonComment, "GS-501");  // input untouched
}

TEST(EnrichWithReturnReasons, CommentOnlyReasonAndUntrimmedComment) {
  std::vector<ReturnWithItems> credits{jtlReturn(501, {reasoned(1, "SKU-1", 0, "GS-501")})};
  // A comment with reason ID 0 still counts as a reason. Its blanks survive this step, as trimming
  // is left to refundReason.
  std::vector<ReturnWithItems> returns{jtlReturn(90, {reasoned(31, "SKU-1", 0, " passt nicht ")})};
  auto out = enrichWithReturnReasons(credits, returns);
  EXPECT_EQ(out[0].Items[0].ReturnReasonID, 0);
  EXPECT_EQ(out[0].Items[0].ReturnReasonComment, " passt nicht ");
  // Without returns the credit-note number stays in place.
  EXPECT_EQ(enrichWithReturnReasons(credits, {})[0].Items[0].ReturnReasonComment, "GS-501");
}

TEST(RefundLineID, PlainOrWithSource) {
  auto l = returnLine(31, "SKU-1", 1, true);
  // A line without a source uses its own ID alone, so the 900 has no effect.
  EXPECT_EQ(refundLineID(900, l), "31");
  l.Source = "gs";
  // Sort orders repeat between documents, so a credit-note line needs the document ID in its key
  // to stay distinct.
  EXPECT_EQ(refundLineID(900, l), "gs-900-31");
}

TEST(RefundReason, NameAndComment) {
  auto reasons = testing::lookups().ReturnReasons;  // 3 Defekt, 4 Zu groß
  // The comment is trimmed before use and compared with the reason name ignoring case. That
  // comparison doesn't equate ß with SS: "ZU GROSS" differs from "Zu groß" and both are shown,
  // while "zu GROß" matches and stands alone. An unknown ID such as 99, or a null cache, gives no
  // name, which leaves just the comment.
  struct Case {
    int64_t reason;
    const char* comment;
    bool withCache;
    const char* want;
  } cases[] = {
      {3, "Glas gesprungen", true, "Defekt: Glas gesprungen"},
      {3, "  Glas gesprungen\n", true, "Defekt: Glas gesprungen"},
      {3, "defekt", true, "defekt"},  // same apart from case: the comment alone
      {4, "ZU GROSS", true, "Zu groß: ZU GROSS"},
      {4, "zu GROß", true, "zu GROß"},
      {3, "", true, "Defekt"},
      {3, "   ", true, "Defekt"},
      {0, "Kunde unzufrieden", true, "Kunde unzufrieden"},
      {99, "", true, ""},
      {3, "Glas gesprungen", false, "Glas gesprungen"},
      {3, "", false, ""},
  };
  for (const auto& c : cases) {
    auto l = returnLine(1, "SKU-1", 1, true);
    l.ReturnReasonID = c.reason;
    l.ReturnReasonComment = c.comment;
    EXPECT_EQ(refundReason(l, c.withCache ? reasons.get() : nullptr), c.want) << c.reason << " " << c.comment;
  }
}

TEST(MapRefunds, OnlyCreditedLinesWithWholeQuantities) {
  auto r = jtlReturn(
      90, {returnLine(1, "SKU-1", 0.2, true), returnLine(2, "SKU-2", 3, false), returnLine(3, "SKU-3", 2.5, true)});
  auto out = mapRefunds({r}, nullptr);
  ASSERT_EQ(out.size(), 2u);
  // A credited fraction must not turn into a refund of zero: 0.2 becomes 1, and 2.5 below becomes
  // 3.
  EXPECT_EQ(out[0].RefundedQuantity, 1);
  EXPECT_EQ(out[1].ID, "3");
  EXPECT_EQ(out[1].RefundedQuantity, 3);
  EXPECT_EQ(out[1].CreatedAt, testing::mayFirst().Unix());
}

}  // namespace
}  // namespace tandril::transform

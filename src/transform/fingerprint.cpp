/*
 * Writes orders, their lines and their returns as delimited text into a SHA-256 stream and returns
 * the digest. The order-level and the full fingerprint both start with writeOrderLevelFields and
 * then append their own sections, while the refund fingerprint hashes a sorted list of credited
 * lines. Its digest is handed to HashOrderLevel as plain text, so it has to be computed first. The
 * text functions run the same writers on a stream that also captures its input, which keeps the
 * readable text and the hashed text in step.
 */
#include "transform/fingerprint.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/time.h"

namespace tandril::transform {

namespace {

// Value forms of the fingerprint texts.
class Fields {
 public:
  explicit Fields(Sha256Stream& h) : h_(h) {}

  // The writers return the object itself, so one chained statement reads in the order of the
  // hashed layout. Reordering a chain changes the fingerprint.
  Fields& Raw(std::string_view s) {
    h_.Write(s);
    return *this;
  }
  Fields& Sep() {
    h_.Put('|');
    return *this;
  }
  Fields& Text(std::string_view s) { return Raw(s); }
  Fields& Int(int64_t v) {
    // The longest int64_t in decimal takes 20 characters including the sign, so the conversion
    // always fits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Raw(std::string_view(buf, r.ptr - buf));
  }
  Fields& Bool(bool b) { return Raw(b ? "true" : "false"); }
  // Six decimals, correctly rounded (ties to even); negative zero keeps its sign.
  Fields& Float(double v) {
    char buf[400];  // enough for the largest double in fixed notation
    // std::to_chars ignores the locale, so the same amount gives the same text on every machine:
    // 1.5 is written as 1.500000.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return Raw(std::string_view(buf, r.ptr - buf));
  }
  // RFC 3339 in whole seconds, in the offset the time was decoded with. A time
  // JTL-Wawi left unset is the zero time.
  Fields& At(const Time& t) {
    // Handled before the civil conversion, so an unset time has one fixed text whatever offset it
    // carries.
    if (t.IsZero()) return Raw("0001-01-01T00:00:00Z");
    CivilTime c = Civil(t);
    // A four-digit year with a numeric offset takes 25 characters, as in
    // 2024-05-01T12:30:00+02:00.
    char buf[32];
    char* p = buf;
    p = digits(p, c.year, 4);
    *p++ = '-';
    p = digits(p, c.month, 2);
    *p++ = '-';
    p = digits(p, c.day, 2);
    *p++ = 'T';
    p = digits(p, c.hour, 2);
    *p++ = ':';
    p = digits(p, c.minute, 2);
    *p++ = ':';
    p = digits(p, c.second, 2);
    // The sign is written first and the rest works on the absolute value. An offset of -12600
    // seconds gives "-", then 12600 / 3600 = 3 and 210 % 60 = 30, so "-03:30".
    int off = t.offsetSeconds;
    if (off == 0) {
      *p++ = 'Z';
    } else {
      *p++ = off < 0 ? '-' : '+';
      if (off < 0) off = -off;
      p = digits(p, off / 3600, 2);
      *p++ = ':';
      p = digits(p, (off / 60) % 60, 2);
    }
    return Raw(std::string_view(buf, p - buf));
  }

 private:
  // At least `width` digits, zero-padded; wider values (a year past 9999) in full.
  static char* digits(char* p, int v, int width) {
    if (v < 0) {
      *p++ = '-';
      v = -v;
    }
    // The digits go to a scratch buffer first because their number decides the padding: 7 with
    // width 2 gives one digit, one zero is put before it, and the result is "07".
    char tmp[12];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    for (int n = static_cast<int>(r.ptr - tmp); n < width; ++n) *p++ = '0';
    for (char* q = tmp; q < r.ptr; ++q) *p++ = *q;
    return p;
  }

  Sha256Stream& h_;
};

// Order-level text plus the gross total. The refund section is left out entirely when there is no
// refund fingerprint, so the text of such an order ends right after the total.
void writeTier1(Sha256Stream& h, const jtl::SalesOrder& order, std::string_view refundFingerprint,
                std::string_view idPrefix) {
  writeOrderLevelFields(h, order, idPrefix);
  Fields f(h);
  f.Raw("|TG|").Float(order.PaymentDetails.TotalGrossAmount).Sep();
  if (!refundFingerprint.empty()) f.Raw("RF|").Text(refundFingerprint).Sep();
}

// Lines and returns are hashed in the order they are passed in. The same lines in another order
// give another fingerprint, unlike RefundFingerprint, which sorts.
void writeFull(Sha256Stream& h, const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
               const std::vector<ReturnWithItems>& returns, std::string_view idPrefix) {
  writeOrderLevelFields(h, order, idPrefix);
  Fields f(h);
  for (const auto& li : lineItems) {
    // The order-level text already ends with a separator and each line starts with one, so the two
    // meet as "||". Both belong to the stored layout.
    f.Sep().Int(li.ID).Sep().Text(li.SKU).Sep().Text(li.Name).Sep().Int(li.ItemID).Sep();
    f.Float(li.Quantity).Sep().Float(li.SalesPriceNet).Sep().Float(li.SalesPriceGross).Sep();
    f.Float(li.PurchasePriceNet).Sep().Float(li.Discount).Sep().Float(li.TaxRate).Sep().Int(li.Type);
  }
  for (const auto& r : returns) {
    for (const auto& line : r.Items) {
      // Return lines count here whether credited or not; the credit flag is part of the text, so a
      // later credit changes the full fingerprint.
      f.Raw("|R|").Int(line.ID).Sep().Int(line.SalesOrderLineItemID).Sep().Text(line.SKU).Sep();
      f.Float(line.Quantity).Sep().Bool(line.Credit).Sep().At(r.Return.ReturnDate).Sep();
      f.Int(line.ReturnReasonID).Sep().Text(line.ReturnReasonComment);
      // The source and the return's id are added only for lines that name a source; other lines
      // keep the shorter form.
      if (!line.Source.empty()) f.Raw("|S|").Text(line.Source).Sep().Int(r.Return.ID);
    }
  }
}

// The credited refund lines, sorted by bytes; empty when none is credited.
std::vector<std::string> refundLines(const std::vector<ReturnWithItems>& returns) {
  std::vector<std::string> lines;
  for (const auto& r : returns) {
    for (const auto& line : r.Items) {
      if (!line.Credit) continue;
      std::string text;
      // A separate stream per line serves only to reuse the value forms of Fields; its digest is
      // dropped and the captured text is kept.
      Sha256Stream s(&text);
      Fields f(s);
      f.Text(line.Source).Sep().Int(r.Return.ID).Sep().Text(line.SKU).Sep().Float(line.Quantity).Sep();
      f.At(r.Return.ReturnDate).Sep().Int(line.ReturnReasonID).Sep().Text(line.ReturnReasonComment);
      s.HexDigest();  // flushes into `text`
      lines.push_back(std::move(text));
    }
  }
  // Sorting removes the influence of arrival order. Duplicates stay, so two equal lines hash
  // differently from one.
  std::sort(lines.begin(), lines.end());  // std::string compares bytes as unsigned char
  return lines;
}

void writeRefundLines(Sha256Stream& h, const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    h.Write(l);
    h.Put('\n');
  }
}

}  // namespace

// Ends with a separator, which both callers build on. A field added, removed or moved here changes
// both order fingerprints at once.
void writeOrderLevelFields(Sha256Stream& h, const jtl::SalesOrder& order, std::string_view idPrefix) {
  const auto& pd = order.PaymentDetails;
  const auto& sd = order.ShippingDetail;
  const auto& ship = order.ShipmentAddress;
  Fields f(h);
  f.Raw("PFX|").Text(idPrefix);
  f.Int(order.ID).Sep().Text(order.Number).Sep().Text(order.ExternalNumber).Sep().At(order.SalesOrderDate).Sep();
  f.Text(pd.CurrencyIso).Sep().Int(pd.PaymentStatus).Sep().Int(sd.DeliveryCompleteStatus).Sep();
  f.Bool(order.IsCancelled).Sep().Text(order.BillingAddress.EmailAddress).Sep().Text(ship.City).Sep();
  f.Text(ship.PostalCode).Sep().Int(pd.PaymentMethodID).Sep().Int(sd.ShippingMethodID).Sep();
  f.Int(order.CustomerID).Sep().Text(ship.State).Sep().Text(ship.CountryIso);
}

std::string HashOrderLevel(const jtl::SalesOrder& order, std::string_view refundFingerprint,
                           std::string_view idPrefix) {
  Sha256Stream h;
  writeTier1(h, order, refundFingerprint, idPrefix);
  return h.HexDigest();
}

std::string HashOrder(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                      const std::vector<ReturnWithItems>& returns, std::string_view idPrefix) {
  Sha256Stream h;
  writeFull(h, order, lineItems, returns, idPrefix);
  return h.HexDigest();
}

std::string RefundFingerprint(const std::vector<ReturnWithItems>& returns) {
  auto lines = refundLines(returns);
  // No credited line yields the empty text and not the digest of an empty input, which is what
  // makes writeTier1 omit its refund section.
  if (lines.empty()) return {};
  Sha256Stream h;
  writeRefundLines(h, lines);
  return h.HexDigest();
}

std::string orderLevelText(const jtl::SalesOrder& order, std::string_view refundFingerprint,
                           std::string_view idPrefix) {
  std::string text;
  Sha256Stream h(&text);
  writeTier1(h, order, refundFingerprint, idPrefix);
  // The digest is not needed, but the call is: it flushes the stream into the text before that is
  // returned.
  h.HexDigest();
  return text;
}

std::string fullText(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                     const std::vector<ReturnWithItems>& returns, std::string_view idPrefix) {
  std::string text;
  Sha256Stream h(&text);
  writeFull(h, order, lineItems, returns, idPrefix);
  h.HexDigest();
  return text;
}

std::string refundText(const std::vector<ReturnWithItems>& returns) {
  std::string text;
  Sha256Stream h(&text);
  writeRefundLines(h, refundLines(returns));
  h.HexDigest();
  return text;
}

}  // namespace tandril::transform

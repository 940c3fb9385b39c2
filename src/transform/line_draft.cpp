/*
 * Builds Veltra product lines from JTL lines in three stages. draftLineItem sets up a draft with
 * its unit price and the line's own percentage discount, allocateCoupon then spreads order-level
 * coupons over all drafts, and finalizeLine derives taxes and totals from what is left. Taxes
 * depend on the discounts, so finalizing has to come last. Until then the draft carries unrounded
 * amounts beside the rounded ones in its item.
 */
#include "transform/line_draft.h"

#include <algorithm>
#include <string>

#include "logging/log.h"
#include "transform/amounts.h"

namespace tandril::transform {

lineItemKind classifyLineItem(int type) {
  switch (type) {
    case 0:
    case 1:
    case 11:
    case 17:
    case 18:
    case 19:
    case 20:
      return kindProduct;
    case 2:
    case 6:
    case 9:
      return kindShipping;
    case 3:
    case 4:
    case 7:
      return kindDiscount;
    default:
      return kindSkip;
  }
}

// These four types are also classified as products, so they become lines like others but are
// excluded from coupons through the discountable flag.
bool isSoldGiftCard(int type) { return type >= 17 && type <= 20; }

double lineDraft::roomTotal() const { return std::max(0.0, (grossUnit - discountUnit) * quantity); }

void lineDraft::addDiscount(double perUnitAmount, const veltra::Discount& prototype) {
  double room = grossUnit - discountUnit;
  if (room <= 0 || perUnitAmount <= 0) return;
  double amount = std::min(perUnitAmount, room);
  double rounded = round2(amount);
  // An amount that rounds to zero leaves no entry and does not reduce the room either, so the
  // caller can tell that nothing was taken.
  if (rounded <= 0) return;
  veltra::Discount d = prototype;
  d.DiscountAmount = rounded;
  item.Discounts.push_back(std::move(d));
  // The listed entry is rounded, while the running sum keeps the exact amount so that rounding
  // differences don't build up over several discounts.
  discountUnit += amount;
}

namespace {

veltra::Discount rabatt() {
  veltra::Discount d;
  d.Title = "Rabatt";
  d.VoucherType = "Rabatt";
  return d;
}

}  // namespace

lineDraft draftLineItem(const jtl::SalesOrderLineItem& line, std::string_view idPrefix) {
  double quantity = integerQuantity(line.Quantity);
  double grossUnit = grossUnitPrice(line.SalesPriceNet, line.SalesPriceGross, line.TaxRate);
  double cogs = round2(line.PurchasePriceNet);
  // If 2.5 pieces at 10.00 were rounded to 3, the unit price becomes 2.5 * 10 / 3 = 8.333 and the
  // line total stays 25. The check for a positive quantity also prevents a division by zero.
  if (quantity > 0 && quantity != line.Quantity) {
    // A fractional quantity was rounded: keep the JTL line's totals.
    cogs = round2(line.Quantity * line.PurchasePriceNet / quantity);
    grossUnit = line.Quantity * grossUnit / quantity;
  }

  lineDraft d;
  auto& it = d.item;
  it.ID.reserve(idPrefix.size() + 20);
  it.ID.append(idPrefix).append(std::to_string(line.ID));
  it.ProductName = line.Name;
  // Lines without an article id are identified by their SKU.
  it.ProductID = line.ItemID != 0 ? std::to_string(line.ItemID) : line.SKU;
  it.SKU = line.SKU;
  it.Quantity = quantity;
  it.ProductCogs = cogs;
  it.ProductGmv = round2(grossUnit);

  d.grossUnit = grossUnit;
  d.quantity = quantity;
  d.taxRatePct = line.TaxRate;
  d.discountable = !isSoldGiftCard(line.Type);

  // Applied before any coupon, so coupons only see the price that remains after the line's own
  // discount.
  double perUnit = perUnitDiscountFromPercent(grossUnit, line.Discount);
  if (perUnit != 0) d.addDiscount(perUnit, rabatt());
  return d;
}

namespace {

// Takes up to `amount` of gross value from the line; returns what it took.
double apply(lineDraft& line, double amount, const veltra::Discount& prototype) {
  if (amount <= 0) return 0;
  double take = std::min(amount, line.roomTotal());
  if (take <= 0) return 0;
  double before = line.discountUnit;
  // A positive take implies room on the line and therefore a quantity other than zero.
  line.addDiscount(take / line.quantity, prototype);
  // Measured from the draft and not assumed to equal the request, because addDiscount may refuse a
  // tiny amount. What was refused stays in the caller's remainder.
  return (line.discountUnit - before) * line.quantity;
}

}  // namespace

void allocateCoupon(std::vector<lineDraft>& drafts, double couponGross, std::string_view title, std::string_view code) {
  if (drafts.empty() || couponGross <= 0) return;

  std::vector<lineDraft*> eligible;
  double totalRoom = 0, totalWeight = 0;
  for (auto& d : drafts) {
    if (!d.discountable || d.quantity <= 0) continue;
    double room = d.roomTotal();
    if (room <= 0) continue;
    eligible.push_back(&d);
    totalRoom += room;
    // The weight is the gross value before discounts, whereas the room is what is left after them.
    totalWeight += d.grossUnit * d.quantity;
  }
  if (eligible.empty()) {
    log::Warn("dropping an order-level discount: no line can absorb it",
              {{"voucher", title}, {"amount", round2(couponGross)}});
    return;
  }

  double remaining = couponGross;
  if (couponGross > totalRoom) {
    log::Warn("capping an order-level discount at the discountable line total",
              {{"voucher", title}, {"amount", round2(couponGross)}, {"capped", round2(totalRoom)}});
    remaining = totalRoom;
  }

  veltra::Discount prototype;
  prototype.Title = std::string(title);
  prototype.IsVoucher = true;
  prototype.VoucherCode = std::string(code);
  prototype.VoucherType = std::string(title);

  for (lineDraft* d : eligible) {
    if (remaining <= 0) break;
    // Shares of the full coupon, also when it was capped.
    double want = totalWeight > 0 ? d->grossUnit * couponGross * d->quantity / totalWeight : remaining;
    // Lines worth 60 and 40 share a coupon of 10 as 6 and 4. With a coupon of 150, capped at 100,
    // the shares 90 and 60 are cut to 60 and 40.
    want = std::min(want, remaining);
    remaining -= apply(*d, want, prototype);
  }
  // Picks up what the first pass could not place. With two lines worth 50 each, the first having
  // only 5 of room, a coupon of 20 places 5 and 10, and the missing 5 goes to the second line.
  // That line then carries two entries for the same voucher.
  for (lineDraft* d : eligible) {
    if (remaining <= 0.005) break;
    remaining -= apply(*d, remaining, prototype);
  }
}

veltra::LineItemV2 finalizeLine(lineDraft draft) {
  auto& it = draft.item;
  double taxable = std::max(0.0, draft.grossUnit - draft.discountUnit);
  it.Taxes = buildTaxArray(draft.taxRatePct, taxContainedIn(taxable, draft.taxRatePct));

  double discountPerUnit = 0, taxPerUnit = 0;
  // Totals use the rounded entries the line lists, so they agree with what is sent.
  for (const auto& d : it.Discounts) discountPerUnit += d.DiscountAmount;
  for (const auto& t : *it.Taxes) taxPerUnit += t.TaxAmount;

  // ProductGmv must be set, as draftLineItem does.
  double before = *it.ProductGmv * draft.quantity;
  it.TotalAmountBeforeTaxesAndDiscounts = round2(before);
  // The contained tax is taken out as well: two pieces at 119 with 19 tax each and no discount
  // give 238 before and 238 - 38 = 200 after.
  it.TotalAmountAfterTaxesAndDiscounts =
      std::max(0.0, round2(before - taxPerUnit * draft.quantity - discountPerUnit * draft.quantity));
  // The reference names a member of the parameter, so without the move the whole item would be
  // copied.
  return std::move(it);
}

}  // namespace tandril::transform

// Product lines under construction: classification of JTL lines, the draft with
// its unrounded gross and discount per unit, coupon allocation over the drafts,
// and the final Veltra line with taxes and totals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jtl/orders.h"
#include "veltra/order.h"

namespace tandril::transform {

enum lineItemKind { kindSkip = 0, kindProduct = 1, kindShipping = 2, kindDiscount = 3 };

lineItemKind classifyLineItem(int type);
// Sold gift cards are products that no coupon may reduce.
bool isSoldGiftCard(int type);

struct lineDraft {
  veltra::LineItemV2 item;
  double grossUnit = 0;     // before discounts, unrounded
  double quantity = 0;      // whole number
  double taxRatePct = 0;    // percent
  double discountUnit = 0;  // per-unit discounts applied so far, unrounded
  bool discountable = true;

  // Gross value the line can still absorb.
  double roomTotal() const;
  // Adds a per-unit discount, cut to what is left of the unit price.
  void addDiscount(double perUnitAmount, const veltra::Discount& prototype);
};

lineDraft draftLineItem(const jtl::SalesOrderLineItem& line, std::string_view idPrefix);

// Spreads an order-level coupon over the discountable lines: in proportion to
// their gross value first, then whatever is left line by line.
void allocateCoupon(std::vector<lineDraft>& drafts, double couponGross, std::string_view title, std::string_view code);

veltra::LineItemV2 finalizeLine(lineDraft draft);

}  // namespace tandril::transform

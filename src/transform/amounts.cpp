/*
 * Plain double arithmetic that takes rates as percentages; cent rounding happens in round2 alone,
 * so the other price helpers return unrounded values for the caller to round.
 */
#include "transform/amounts.h"

#include <cmath>

namespace tandril::transform {

double round2(double v) { return std::round(v * 100) / 100; }

double integerQuantity(double q) {
  double r = std::round(q);
  if (q > 0 && r < 1) return 1;
  return r;
}

double grossUnitPrice(double net, double gross, double ratePct) {
  if (gross != 0) return gross;
  return net * (1 + ratePct / 100);
}

double taxRateToDecimal(double pct) { return pct / 100; }

double perUnitDiscountFromPercent(double grossUnit, double pct) { return grossUnit * pct / 100; }

double taxContainedIn(double gross, double ratePct) {
  if (ratePct == 0) return 0;
  // The gross amount is 100 + rate percent of the net: 119 at 19 percent gives 119 * 19 / 119 =
  // 19.
  return gross * ratePct / (100 + ratePct);
}

std::vector<veltra::Tax> buildTaxArray(double ratePct, double taxPerUnit) {
  veltra::Tax t;
  t.Title = "VAT";
  t.TaxRate = taxRateToDecimal(ratePct);
  t.TaxAmount = round2(taxPerUnit);
  return {std::move(t)};
}

}  // namespace tandril::transform

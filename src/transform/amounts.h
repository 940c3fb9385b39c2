// Money arithmetic of the mapping: cent rounding, whole quantities, gross prices
// and the tax contained in a gross amount.
#pragma once

#include <vector>

#include "veltra/order.h"

namespace tandril::transform {

// Cents, halves away from zero.
double round2(double v);
// Whole quantity, halves away from zero; a positive fraction below one counts as one.
double integerQuantity(double q);
// The gross unit price, derived from net and rate when JTL-Wawi left it at 0.
double grossUnitPrice(double net, double gross, double ratePct);
double taxRateToDecimal(double pct);
double perUnitDiscountFromPercent(double grossUnit, double pct);
// The tax inside a gross amount at a rate in percent.
double taxContainedIn(double gross, double ratePct);
// The single "VAT" entry of a line, amount per unit in cents.
std::vector<veltra::Tax> buildTaxArray(double ratePct, double taxPerUnit);

}  // namespace tandril::transform

/*
 * Builds the shipping block of an order by copying the address and folding the shipping lines into
 * totals. Each charged line yields a gross amount, a discount and the tax contained in what
 * remains. The amounts are summed unrounded and rounded on output, with tax gathered per rate
 * along the way.
 */
#include "transform/shipping.h"

#include <algorithm>
#include <string>
#include <utility>

#include "jtl/method_caches.h"
#include "transform/amounts.h"
#include "transform/lookups.h"
#include "transform/order_fields.h"

namespace tandril::transform {

std::string shippingProvider(int64_t shippingMethodID, const Lookups& lookups) {
  if (shippingMethodID == 0) return {};
  if (!lookups.ShippingMethods) return std::to_string(shippingMethodID);
  return lookups.ShippingMethods->Lookup(shippingMethodID);
}

veltra::Shipping mapShipping(const std::vector<const jtl::SalesOrderLineItem*>& lines, const jtl::SalesOrder& order,
                             const Lookups& lookups) {
  const auto& addr = order.ShipmentAddress;
  veltra::Shipping s;
  s.City = addr.City;
  s.ProvinceOrState = addr.State;
  s.CountryCodeIso2Letter = addr.CountryIso;
  s.CountryCodeIso3Letter = countryIso2ToIso3(addr.CountryIso);
  s.ZipOrPostalCode = addr.PostalCode;
  s.ProviderDescriptor = shippingProvider(order.ShippingDetail.ShippingMethodID, lookups);

  // Tax sums per rate, rates in order of first appearance.
  std::vector<std::pair<double, double>> taxByRate;
  double totalGross = 0, totalDiscount = 0, totalTax = 0;
  for (const auto* line : lines) {
    // A quantity of 0 counts as one unit, so the line's charge is not lost.
    double quantity = line->Quantity != 0 ? line->Quantity : 1;
    double gross = quantity * grossUnitPrice(line->SalesPriceNet, line->SalesPriceGross, line->TaxRate);
    // Lines without a positive gross add neither discount, tax nor total.
    if (gross <= 0) continue;
    // Capped at the gross, so the taxed remainder cannot go below zero.
    double discount = std::min(perUnitDiscountFromPercent(gross, line->Discount), gross);
    double tax = taxContainedIn(gross - discount, line->TaxRate);

    // Rates are matched by exact equality; each distinct value gets its own entry.
    auto it = std::find_if(taxByRate.begin(), taxByRate.end(), [&](const auto& r) { return r.first == line->TaxRate; });
    if (it == taxByRate.end()) {
      taxByRate.emplace_back(line->TaxRate, tax);
    } else {
      it->second += tax;
    }
    if (round2(discount) > 0) {
      veltra::Discount d;
      d.Title = "Rabatt";
      d.VoucherType = "Rabatt";
      d.DiscountAmount = round2(discount);  // a total, not per unit
      s.Discounts.push_back(std::move(d));
    }
    totalGross += gross;
    totalDiscount += discount;
    totalTax += tax;
  }

  for (const auto& [rate, sum] : taxByRate) {
    // Rounded after summing: two shares of 0.004 give 0.01, while rounding each first would give
    // 0.
    double amount = round2(sum);
    if (amount <= 0) continue;
    veltra::Tax t;
    t.Title = "VAT";
    t.TaxRate = taxRateToDecimal(rate);
    t.TaxAmount = amount;
    s.Taxes.push_back(std::move(t));
  }
  s.ShippingTotalAmountBeforeTaxAndDiscounts = round2(totalGross);
  // Gross 119 with 19 tax and no discount gives 100.
  s.ShippingTotalAmountAfterTaxAndDiscounts = std::max(0.0, round2(totalGross - totalTax - totalDiscount));
  return s;
}

}  // namespace tandril::transform

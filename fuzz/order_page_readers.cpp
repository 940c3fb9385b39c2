// The two readers of the order list's pages must agree: where both take a
// page they read the same orders, field for field (times with their offsets).
// The general reader may refuse what the fast one takes (a value nested too
// deep under a key neither reads); the fast reader gives way to the general one
// for anything not plain.
#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "jtl/json_decode.h"
#include "jtl/order_page_reader.h"

namespace {

using namespace tandril;
using namespace tandril::jtl;

std::string time(const std::optional<Time>& t) { return t ? FormatRFC3339Nano(*t) : "-"; }

void address(std::string& out, const Address& a) {
  fmt::format_to(std::back_inserter(out), "[{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}]", a.ID, a.Company, a.FirstName,
                 a.LastName, a.Street, a.PostalCode, a.City, a.State, a.CountryIso, a.CountryName, a.EmailAddress,
                 a.PhoneNumber);
}

// Every field of the page, doubles in their shortest exact form (-0 apart from 0).
std::string describe(const PagedResponse<SalesOrder>& p) {
  std::string out = fmt::format("{} {} {} {} {} {} {}\n", p.TotalItems, p.PageNumber, p.PageSize, p.TotalPages,
                                p.HasPreviousPage, p.HasNextPage, p.NextPageNumber ? *p.NextPageNumber : -1);
  for (const auto& o : p.Items) {
    fmt::format_to(std::back_inserter(out), "{}|{}|{}|{}|{}|{}|{}|{}|", o.ID, o.Number, o.ExternalNumber,
                   o.BillingNumber, o.CompanyID, o.CustomerID, o.CustomerVatID, o.MerchantVatID);
    address(out, o.BillingAddress);
    address(out, o.ShipmentAddress);
    const auto& pay = o.PaymentDetails;
    const auto& ship = o.ShippingDetail;
    fmt::format_to(std::back_inserter(out), "|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n",
                   time(o.SalesOrderDate), pay.PaymentMethodID, pay.PaymentStatus, pay.TotalGrossAmount,
                   pay.CurrencyIso, pay.CurrencyFactor, time(pay.DateOfPayment), pay.StillToPay, ship.ShippingMethodID,
                   ship.DeliveryCompleteStatus, time(ship.ShippingDate), time(ship.EstimatedDeliveryDate),
                   time(ship.DeliveredDate), o.IsCancelled, o.LanguageIso, o.SalesChannelID, o.TransactionStatusID);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = fuzz::Text(data, size);
  auto plain = readPlainOrderPage(body);
  if (!plain) return 0;
  PagedResponse<SalesOrder> general;
  if (!DecodeBody(body, general)) return 0;
  if (describe(*plain) != describe(general)) {
    fmt::print(stderr, "the readers disagree:\nfast:    {}\ngeneral: {}\n", describe(*plain), describe(general));
    std::abort();
  }
  return 0;
}

#include "transform/order_fields.h"

#include <array>
#include <utility>

#include "config/config.h"
#include "core/text.h"
#include "transform/digest.h"
#include "transform/fold_case.h"
#include "transform/lookups.h"

namespace tandril::transform {

int64_t unixSeconds(const Time& t) { return t.IsZero() ? zeroTimeUnix : t.Unix(); }

std::string paymentStatusToString(const jtl::SalesOrder& order) {
  if (order.IsCancelled) return "cancelled";
  switch (order.PaymentDetails.PaymentStatus) {
    case 1:
      return "partially_paid";
    case 2:
      return "paid";
    default:
      return "pending";
  }
}

std::string shipmentStatusToString(const jtl::SalesOrder& order) {
  if (order.IsCancelled) return "cancelled";
  switch (order.ShippingDetail.DeliveryCompleteStatus) {
    case 1:
      return "shipped";
    case 2:
      return "partially_shipped";
    default:
      return "not_shipped";
  }
}

std::string orderNumber(const jtl::SalesOrder& order) {
  std::string_view ext = TrimSpace(order.ExternalNumber);
  if (!ext.empty()) return std::string(ext);
  return order.Number;
}

std::string countryIso2ToIso3(std::string_view iso2) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> table{{
      {"DE", "DEU"}, {"US", "USA"}, {"GB", "GBR"}, {"FR", "FRA"}, {"IT", "ITA"}, {"ES", "ESP"}, {"NL", "NLD"},
      {"BE", "BEL"}, {"AT", "AUT"}, {"CH", "CHE"}, {"PL", "POL"}, {"DK", "DNK"}, {"SE", "SWE"}, {"NO", "NOR"},
      {"FI", "FIN"}, {"PT", "PRT"}, {"IE", "IRL"}, {"LU", "LUX"}, {"CZ", "CZE"}, {"SK", "SVK"}, {"HU", "HUN"},
      {"RO", "ROU"}, {"BG", "BGR"}, {"HR", "HRV"}, {"SI", "SVN"}, {"EE", "EST"}, {"LV", "LVA"}, {"LT", "LTU"},
      {"GR", "GRC"}, {"TR", "TUR"}, {"CN", "CHN"}, {"JP", "JPN"}, {"KR", "KOR"}, {"IN", "IND"}, {"BR", "BRA"},
      {"CA", "CAN"}, {"AU", "AUS"}, {"NZ", "NZL"}, {"MX", "MEX"}, {"RU", "RUS"},
  }};
  for (const auto& [two, three] : table) {
    if (two == iso2) return std::string(three);
  }
  return std::string(iso2);
}

CustomerEmail customerEmail(std::string_view email, std::string_view salt) {
  if (email.empty()) return {};
  if (salt.empty()) return {std::string(email), {}};
  return {{}, sha1Hex(salt, email)};
}

std::string gaTransactionID(const jtl::SalesOrder& order, const Lookups& lookups) {
  std::string source = config::NormalizeGATxIDSource(lookups.GATxIDSource);
  if (source == "id") return std::to_string(order.ID);
  if (source == "orderName") return order.Number;
  return orderNumber(order);
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return lowerText(a) == lowerText(b);
}

}  // namespace tandril::transform

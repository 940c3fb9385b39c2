// Order-level fields of the mapping: statuses, numbers, countries, the customer's
// e-mail or its salted hash, the analytics transaction id and Unix seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/time.h"
#include "jtl/orders.h"

namespace tandril::transform {

struct Lookups;

// Unix seconds of the zero time (0001-01-01T00:00:00Z): what a missing JTL time stands for.
inline constexpr int64_t zeroTimeUnix = -62135596800;

// A JTL time left unset decodes as the zero Time; it counts as the zero time above.
int64_t unixSeconds(const Time& t);

std::string paymentStatusToString(const jtl::SalesOrder& order);
std::string shipmentStatusToString(const jtl::SalesOrder& order);
// The shop's own number without surrounding white space, else the JTL number.
std::string orderNumber(const jtl::SalesOrder& order);
// ISO 3166-1 alpha-2 -> alpha-3 for the 40 known countries; anything else unchanged.
std::string countryIso2ToIso3(std::string_view iso2);

struct CustomerEmail {
  std::string rawEmail;
  std::string emailHash;
};
// With a salt only the hash leaves the house: SHA-1 of salt followed by e-mail.
CustomerEmail customerEmail(std::string_view email, std::string_view salt);

std::string gaTransactionID(const jtl::SalesOrder& order, const Lookups& lookups);

// Equal apart from the case of Latin letters.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace tandril::transform

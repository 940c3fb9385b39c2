// The order list is the largest answer a cycle reads (a page of 1,000 orders is
// about 1.5 MB), every cycle, for the whole re-check window. Building a JSON
// tree of each page costs most of an unchanged cycle's CPU, so pages are read
// here with simdjson straight into the records. Only the plain case is taken:
// every key once (in any capitalisation: JTL-Wawi's own or the PascalCase of the
// vendor's published shapes) and every value of the expected type. Anything else
// (a key twice, a number where text belongs, a bad time) makes this reader give
// up, and the general reader decides and words the error, so both always agree
// on what a page holds.
#include "jtl/order_page_reader.h"

#include <simdjson.h>

#include <array>
#include <climits>
#include <cstdint>

#include "core/lending_pool.h"
#include "core/text.h"

namespace tandril::jtl {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Reads values into fields; the first value that is not plain clears `ok`, and
// the caller then drops what was read.
struct plainReader {
  bool ok = true;

  bool fail() { return ok = false; }
  static bool isNull(element v) { return v.type() == element_type::NULL_VALUE; }

  void str(element v, std::string& out) {
    if (isNull(v)) return;
    std::string_view s;
    if (v.get_string().get(s)) return (void)fail();
    out.assign(s);
  }
  void int64(element v, int64_t& out) {
    if (isNull(v)) return;
    if (v.type() != element_type::INT64) return (void)fail();  // also integral floats and values above 2^63
    out = int64_t(v);
  }
  void int32(element v, int& out) {
    int64_t x = out;
    int64(v, x);
    if (x < INT_MIN || x > INT_MAX) return (void)fail();
    out = static_cast<int>(x);
  }
  void optInt64(element v, std::optional<int64_t>& out) {
    if (isNull(v)) return;
    int64_t x = 0;
    int64(v, x);
    out = x;
  }
  void number(element v, double& out) {
    if (isNull(v)) return;
    if (v.type() == element_type::INT64)
      out = static_cast<double>(int64_t(v));
    else if (v.type() == element_type::DOUBLE)
      out = double(v);
    else
      fail();
  }
  void boolean(element v, bool& out) {
    if (isNull(v)) return;
    if (v.type() != element_type::BOOL) return (void)fail();
    out = bool(v);
  }
  void time(element v, std::optional<Time>& out) {
    if (isNull(v)) return;
    std::string_view s;
    if (v.get_string().get(s)) return (void)fail();
    auto t = ParseRFC3339(s);
    if (!t) return (void)fail();
    out = *t;
  }
  void time(element v, Time& out) {
    std::optional<Time> t;
    time(v, t);
    if (t) out = *t;
  }

  // Calls field(index of the key in `keys`, value) for each known key, in any
  // capitalisation (the vendor's published shapes spell every key in
  // PascalCase). Null leaves the record zero. Not plain: anything but an object,
  // or a known key twice, in whatever capitalisation (which of them counts is
  // the general reader's to decide).
  template <size_t N, typename F>
  void record(element v, const std::array<std::string_view, N>& keys, F&& field) {
    static_assert(N <= 32);
    if (!ok || isNull(v)) return;
    simdjson::dom::object obj;
    if (v.get_object().get(obj)) return (void)fail();
    uint32_t seen = 0;
    for (auto [key, value] : obj) {
      size_t i = 0;
      while (i < N && keys[i] != key) ++i;
      if (i == N) {
        i = 0;
        while (i < N && !EqualsIgnoringASCIICase(key, keys[i])) ++i;
        if (i == N) continue;
      }
      if (seen & (1u << i)) return (void)fail();
      seen |= 1u << i;
      field(i, value);
      if (!ok) return;
    }
  }

  void address(element v, Address& out) {
    static constexpr std::array<std::string_view, 12> keys{"id",         "company",     "firstName",    "lastName",
                                                           "street",     "postalCode",  "city",         "state",
                                                           "countryIso", "countryName", "emailAddress", "phoneNumber"};
    std::string* text[] = {nullptr,         &out.Company,     &out.FirstName,    &out.LastName,
                           &out.Street,     &out.PostalCode,  &out.City,         &out.State,
                           &out.CountryIso, &out.CountryName, &out.EmailAddress, &out.PhoneNumber};
    record(v, keys, [&](size_t i, element x) { i == 0 ? int64(x, out.ID) : str(x, *text[i]); });
  }

  void payment(element v, SalesOrderPaymentDetails& out) {
    static constexpr std::array<std::string_view, 7> keys{"paymentMethodId", "paymentStatus",  "totalGrossAmount",
                                                          "currencyIso",     "currencyFactor", "dateOfPayment",
                                                          "stillToPay"};
    record(v, keys, [&](size_t i, element x) {
      switch (i) {
        case 0:
          return int64(x, out.PaymentMethodID);
        case 1:
          return int32(x, out.PaymentStatus);
        case 2:
          return number(x, out.TotalGrossAmount);
        case 3:
          return str(x, out.CurrencyIso);
        case 4:
          return number(x, out.CurrencyFactor);
        case 5:
          return time(x, out.DateOfPayment);
        default:
          return number(x, out.StillToPay);
      }
    });
  }

  void shipping(element v, SalesOrderShippingDetail& out) {
    static constexpr std::array<std::string_view, 5> keys{"shippingMethodId", "deliveryCompleteStatus", "shippingDate",
                                                          "estimatedDeliveryDate", "deliveredDate"};
    record(v, keys, [&](size_t i, element x) {
      switch (i) {
        case 0:
          return int64(x, out.ShippingMethodID);
        case 1:
          return int32(x, out.DeliveryCompleteStatus);
        case 2:
          return time(x, out.ShippingDate);
        case 3:
          return time(x, out.EstimatedDeliveryDate);
        default:
          return time(x, out.DeliveredDate);
      }
    });
  }

  void order(element v, SalesOrder& out) {
    static constexpr std::array<std::string_view, 17> keys{"id",
                                                           "number",
                                                           "externalNumber",
                                                           "billingNumber",
                                                           "companyId",
                                                           "customerId",
                                                           "customerVatID",
                                                           "merchantVatID",
                                                           "billingAddress",
                                                           "shipmentaddress",
                                                           "salesOrderDate",
                                                           "salesOrderPaymentDetails",
                                                           "salesOrderShippingDetail",
                                                           "isCancelled",
                                                           "languageIso",
                                                           "salesChannelId",
                                                           "transactionStatusId"};
    record(v, keys, [&](size_t i, element x) {
      switch (i) {
        case 0:
          return int64(x, out.ID);
        case 1:
          return str(x, out.Number);
        case 2:
          return str(x, out.ExternalNumber);
        case 3:
          return str(x, out.BillingNumber);
        case 4:
          return int64(x, out.CompanyID);
        case 5:
          return int64(x, out.CustomerID);
        case 6:
          return str(x, out.CustomerVatID);
        case 7:
          return str(x, out.MerchantVatID);
        case 8:
          return address(x, out.BillingAddress);
        case 9:
          return address(x, out.ShipmentAddress);
        case 10:
          return time(x, out.SalesOrderDate);
        case 11:
          return payment(x, out.PaymentDetails);
        case 12:
          return shipping(x, out.ShippingDetail);
        case 13:
          return boolean(x, out.IsCancelled);
        case 14:
          return str(x, out.LanguageIso);
        case 15:
          return str(x, out.SalesChannelID);
        default:
          return int64(x, out.TransactionStatusID);
      }
    });
  }

  void page(element v, PagedResponse<SalesOrder>& out) {
    static constexpr std::array<std::string_view, 8> keys{
        "totalItems",      "pageNumber",  "pageSize",       "totalPages",
        "hasPreviousPage", "hasNextPage", "nextPageNumber", "items"};
    record(v, keys, [&](size_t i, element x) {
      switch (i) {
        case 0:
          return int64(x, out.TotalItems);
        case 1:
          return int64(x, out.PageNumber);
        case 2:
          return int64(x, out.PageSize);
        case 3:
          return int64(x, out.TotalPages);
        case 4:
          return boolean(x, out.HasPreviousPage);
        case 5:
          return boolean(x, out.HasNextPage);
        case 6:
          return optInt64(x, out.NextPageNumber);
        default: {
          if (isNull(x)) return;
          simdjson::dom::array items;
          if (x.get_array().get(items)) return (void)fail();
          out.Items.reserve(items.size());
          for (element e : items) {
            order(e, out.Items.emplace_back());
            if (!ok) return;
          }
        }
      }
    });
  }
};

// Parsers keep their buffers from page to page.
LendingPool<simdjson::dom::parser>& parsers() {
  static LendingPool<simdjson::dom::parser> pool;
  return pool;
}

}  // namespace

std::optional<PagedResponse<SalesOrder>> readPlainOrderPage(std::string_view body) try {
  auto lent = parsers().Borrow();
  simdjson::dom::parser& parser = *lent;
  element root;
  if (parser.parse(body.data(), body.size()).get(root)) return std::nullopt;
  if (plainReader::isNull(root)) return std::nullopt;
  PagedResponse<SalesOrder> out;
  plainReader r;
  r.page(root, out);
  if (!r.ok) return std::nullopt;
  return out;
} catch (const std::exception&) {
  // Nothing here should throw (every value's type is checked before it is
  // taken); should the library still, the general reader decides.
  return std::nullopt;
}

}  // namespace tandril::jtl

// Master data: the lists read bare or in an "items" envelope, the paged
// customers and categories, single customers and articles and an article's
// custom-field values rendered as tag text.
#include "fuzz_input.h"
#include "jtl/item.h"
#include "jtl/json_decode.h"
#include "jtl/master_records.h"

using namespace tandril::jtl;

namespace {

template <typename T>
void list(std::string_view body) {
  std::vector<T> out;
  (void)decodeList(body, out);
}

template <typename T>
void one(std::string_view body) {
  T out{};
  (void)DecodeBody(body, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tandril::fuzz::Select(data, size, 14);
  switch (in.choice) {
    case 0:
      return list<PaymentMethod>(in.body), 0;
    case 1:
      return list<ShippingMethod>(in.body), 0;
    case 2:
      return list<ReturnReason>(in.body), 0;
    case 3:
      return list<CustomerGroup>(in.body), 0;
    case 4:
      return list<CustomerCategory>(in.body), 0;
    case 5:
      return one<PagedResponse<Customer>>(in.body), 0;
    case 6:
      return one<PagedResponse<Category>>(in.body), 0;
    case 7:
      return one<std::vector<Manufacturer>>(in.body), 0;
    case 8:
      return one<std::vector<ProductGroup>>(in.body), 0;
    case 9:
      return one<std::vector<SalesChannel>>(in.body), 0;
    case 10:
      return one<std::vector<ItemCustomFieldDefinition>>(in.body), 0;
    case 11:
      return one<Customer>(in.body), 0;
    case 12:
      return one<Item>(in.body), 0;
    default: {
      // As GetItemCustomFields does: each value, kept as its JSON text, rendered.
      std::vector<ItemCustomFieldValue> values;
      if (DecodeBody(in.body, values))
        for (const auto& v : values) (void)renderCustomFieldValue(json::parse(v.Value, nullptr, false));
      return 0;
    }
  }
}

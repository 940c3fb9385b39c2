// A page of the order list, read as ListOrders reads it: the fast reader where
// the page is plain, the general reader otherwise.
#include "fuzz_input.h"
#include "jtl/order_page_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tandril::jtl::DecodeOrderPage(tandril::fuzz::Text(data, size));
  return 0;
}

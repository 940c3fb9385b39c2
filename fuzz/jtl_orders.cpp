// The order endpoints' other answers: one sales order, and an order's line items.
#include "fuzz_input.h"
#include "jtl/json_decode.h"
#include "jtl/orders.h"

using namespace tandril::jtl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tandril::fuzz::Select(data, size, 2);
  if (in.choice == 0) {
    SalesOrder order;
    (void)DecodeBody(in.body, order);
  } else {
    std::vector<SalesOrderLineItem> lines;
    (void)DecodeBody(in.body, lines);
  }
  return 0;
}

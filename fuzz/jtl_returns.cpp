// Returns and credit notes: a page of returns, a return's lines, a page of
// accounting documents.
#include "fuzz_input.h"
#include "jtl/documents.h"
#include "jtl/json_decode.h"
#include "jtl/returns.h"

using namespace tandril::jtl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tandril::fuzz::Select(data, size, 3);
  switch (in.choice) {
    case 0: {
      PagedResponse<Return> page;
      (void)DecodeBody(in.body, page);
      break;
    }
    case 1: {
      std::vector<ReturnLineItem> lines;
      (void)DecodeBody(in.body, lines);
      break;
    }
    default: {
      PagedResponse<AccountingDocument> page;
      if (DecodeBody(in.body, page))
        for (const auto& d : page.Items) (void)d.IsRefund();
    }
  }
  return 0;
}

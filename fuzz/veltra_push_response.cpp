// Veltra's answers: a push answer split into accepted and refused orders for a
// batch, and the error text of any other answer.
#include <cstdlib>

#include "fuzz_input.h"
#include "veltra/client.h"
#include "veltra/push_response.h"

using namespace tandril::veltra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tandril::fuzz::Select(data, size, 2);
  if (in.choice == 0) {
    auto resp = ParsePushResponse(in.body);
    if (!resp) return 0;
    std::vector<OrderV2> batch(3);
    batch[0].ID = "P-1";
    batch[0].OrderNumber = "1001";
    batch[1].ID = "P-2";
    batch[2].ID = "P-3";
    batch[2].OrderNumber = "1003";
    auto out = resp->Outcome(batch);
    // Every order of the batch ends up in exactly one of the two lists.
    if (out.Accepted.size() + out.Refused.size() != batch.size()) std::abort();
    for (const auto& e : resp->Errors) (void)e.BatchIndex();
  } else {
    tandril::http::Response answer;
    answer.status = 400 + static_cast<int>(size % 100);
    answer.body = std::string(in.body);
    (void)describeFailure(answer, "push orders");
  }
  return 0;
}

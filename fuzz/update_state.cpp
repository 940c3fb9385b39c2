// The published update (update.json, written by the service, read by every
// desktop user) and a user's reminder bookkeeping (nag.json).
#include "fuzz_input.h"
#include "update/available.h"
#include "update/nag_state.h"

using namespace tandril::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tandril::fuzz::Select(data, size, 2);
  if (in.choice == 0) {
    (void)ParseAvailable(in.body);
  } else if (auto s = ParseNagState(in.body)) {
    const tandril::Time now = *tandril::ParseRFC3339("2026-03-01T12:00:00Z");
    for (int tier = 0; tier <= 3; ++tier) {
      (void)ShouldToast(tier, now, *s);
      (void)ShouldNag(tier, now, tier % 2 == 0, *s);
    }
  }
  return 0;
}

// pending_registration.json: a registration waiting in JTL-Wawi, with its
// challenge code protected.
#include "jtl/pending_registration.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tandril::jtl::ParsePendingRegistration(tandril::fuzz::Text(data, size));
  return 0;
}

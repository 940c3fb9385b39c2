// jtl-credentials-kept.yaml: the JTL keys a factory reset kept, each protected.
#include "fuzz_input.h"
#include "platform/credentials.h"
#include "service/factory_reset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto kept = tandril::service::ParseKeptJTLCredentials(tandril::fuzz::Text(data, size));
  if (!kept) return 0;
  for (const auto& t : kept->Tenants) {
    (void)tandril::platform::DecryptString(t.APIKey);
    (void)tandril::platform::DecryptString(t.ChallengeCode);
  }
  return 0;
}

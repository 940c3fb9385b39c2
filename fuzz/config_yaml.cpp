// config.yaml, which the settings window's user may change: decoded and
// checked; what decodes is written again into a file that decodes too.
#include <cstdlib>

#include "config/config.h"
#include "fuzz_input.h"

using namespace tandril::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = Unmarshal(tandril::fuzz::Text(data, size));
  if (!cfg) return 0;
  (void)cfg->ValidateTenants();
  (void)cfg->WarnAboutInertSettings();
  cfg->MigrateTenants();
  auto text = Marshal(*cfg);
  if (!text) return 0;
  auto again = Unmarshal(*text);
  if (!again) std::abort();
  return 0;
}

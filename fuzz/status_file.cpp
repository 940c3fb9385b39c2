// status.json, read by the tray, the settings window and tandril --status: what
// reads back is what is written again.
#include <cstdlib>

#include "datadir/status.h"
#include "fuzz_input.h"

using namespace tandril::datadir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = ParseStatus(tandril::fuzz::Text(data, size));
  if (!s) return 0;
  auto again = ParseStatus(MarshalStatus(*s));
  if (!again) std::abort();
  return 0;
}

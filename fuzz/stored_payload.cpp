// Stored order payloads (order_hashes.last_payload_json in a shop's database, a
// file in the data directory): whatever bytes a damaged or foreign database
// holds, reading them gives the text or an error; what was packed reads back
// as it was.
#include <cstdlib>

#include "fuzz_input.h"
#include "store/payload_codec.h"

using namespace tandril::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tandril::fuzz::Select(data, size, 2);
  if (in.choice == 0) {
    (void)UnpackPayload(in.body);
  } else {
    const auto back = UnpackPayload(PackPayload(in.body));
    if (!back || *back != in.body) std::abort();
  }
  return 0;
}

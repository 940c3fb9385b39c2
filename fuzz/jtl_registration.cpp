// The app registration's answers: the status of a request, with the key once
// it was accepted.
#include "fuzz_input.h"
#include "jtl/json_decode.h"
#include "jtl/registration_messages.h"

using namespace tandril::jtl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tandril::fuzz::Select(data, size, 2);
  if (in.choice == 0) {
    registrationInformation info;
    (void)DecodeBody(in.body, info);
  } else {
    registrationStatusInfo status;
    (void)DecodeBody(in.body, status);
  }
  return 0;
}

#include "veltra/errors.h"

#include <fmt/format.h>

namespace tandril::veltra {

const Error& ErrVeltraUnauthorized() {
  static const Error e("veltra rejected the access token (unauthorized)");
  return e;
}

Error NewPartialSuccessError(PushResponse resp) {
  std::string msg = fmt::format("partial success: {} failed, {} succeeded", resp.FailedOrderIDs.size(),
                                resp.SuccessfulOrderIDs.size());
  return Error::WithDetail(std::move(msg), PartialSuccessError{std::move(resp)});
}

}  // namespace tandril::veltra

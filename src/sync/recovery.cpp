// Recovery of the orders Veltra refused, once their cause is fixed.
#include "sync/engine.h"

namespace tandril::sync {

Result<int64_t> Engine::recoverRefusedOrders(const Context&) {
  return Fail("command recover_refused_orders is not available yet");
}

}  // namespace tandril::sync

// Re-sending orders on the operator's request: stored payloads, a full re-read
// from JTL-Wawi, or a date range through the change detection.
#include "sync/engine.h"

namespace tandril::sync {

Result<int64_t> Engine::reexportAllLocal(const Context&) {
  return Fail("command reexport_all_local is not available yet");
}
Result<int64_t> Engine::reexportRangeLocal(const Context&, const std::string&, const std::string&) {
  return Fail("command reexport_range_local is not available yet");
}
Result<int64_t> Engine::reexportFullJTL(const Context&) {
  return Fail("command reexport_full_jtl is not available yet");
}
Result<int64_t> Engine::runResyncRange(const Context&, const Command&) {
  return Fail("command resync_range_jtl is not available yet");
}

}  // namespace tandril::sync

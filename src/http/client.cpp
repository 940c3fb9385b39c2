/*
 * Sends one request through the transport under the client's time limit and prefixes a failure
 * with the operation word and URL; answers pass through whatever their status.
 */
#include "http/client.h"

#include <fmt/format.h>

namespace tandril::http {

std::string OpName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  // The first letter is kept and only ASCII capitals are lowered: DELETE becomes Delete.
  for (size_t i = 1; i < op.size(); ++i)
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] + 32);
  return op;
}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  Result<Response> res;
  if (timeout_.count() > 0) {
    auto [tctx, cancel] = WithTimeout(ctx, std::chrono::duration_cast<Context::Clock::duration>(timeout_));
    ScopedCancel done(cancel);
    res = transport_->RoundTrip(tctx, req);
  } else {
    res = transport_->RoundTrip(ctx, req);
  }
  if (!res) return FailWrap(res.error(), fmt::format("{} \"{}\"", OpName(req.method), req.url));
  return res;
}

}  // namespace tandril::http

/*
 * Builds and sends one GET; the HTTP status is not looked at here, so callers must check it.
 */
#include "jtl/fetch.h"

namespace tandril::jtl {

Result<http::Response> fetch(const Client& c, const Context& ctx, const std::string& path, std::string_view prefix) {
  auto req = c.newRequest("GET", path);
  if (!req) return FailWrap(req.error(), prefix);
  auto res = c.send(ctx, *req);
  if (!res) return FailWrap(res.error(), prefix);
  return res;
}

}  // namespace tandril::jtl

/*
 * Builds authenticated requests to JTL-Wawi, sends them and turns the outcome into a body or an
 * error callers can test for. A master-data read runs from getListBody to getRaw, which builds the
 * request through newRequestAPIVersion, newRequest and setAuthHeaders and passes it to send. URL
 * and headers depend only on the configuration given at construction and on the arguments. The
 * free functions prepare base URLs, page queries and error texts.
 */
#include "jtl/client.h"

#include <fmt/format.h>

#include "http/curl_transport.h"
#include "http/stack.h"
#include "http/url.h"
#include "logging/log.h"

namespace tandril::jtl {

namespace {
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string NormalizeBaseURL(std::string_view baseURL) {
  while (!baseURL.empty() && isSpace(baseURL.front())) baseURL.remove_prefix(1);
  while (!baseURL.empty() && isSpace(baseURL.back())) baseURL.remove_suffix(1);
  std::string out(baseURL);
  // Paths such as "v1/customers" are appended without a slash of their own. An empty base stays
  // empty, so newRequest fails in ValidateURL because the URL has no scheme.
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string snippet(std::string_view body) {
  std::string out;
  bool gap = false;
  for (unsigned char c : body) {
    if (isSpace(c)) {
      // White space only marks a gap, which is written before the next visible character. Leading
      // and trailing runs therefore vanish: "  a \n b " becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += static_cast<char>(c);
  }
  // The limit applies after white space is collapsed, so the longest result is 203 bytes with the
  // dots.
  if (out.size() <= 200) return out;
  out.resize(200);
  return out + "...";
}

int NormalizePageSize(int pageSize) { return pageSize >= 1 && pageSize <= maxPageSize ? pageSize : maxPageSize; }

std::string pagedQuery(const std::optional<Time>& createdSince, int page, int pageSize) {
  std::vector<std::pair<std::string, std::string>> q{{"pageNumber", std::to_string(page)},
                                                     {"pageSize", std::to_string(NormalizePageSize(pageSize))}};
  if (createdSince && !createdSince->IsZero()) q.emplace_back("createdSince", FormatRFC3339(*createdSince));
  // EncodeQuery sorts by key, so "createdSince" comes first in the query although it was added
  // last.
  return http::EncodeQuery(std::move(q));
}

Client::Client(const config::JTLConfig& cfg, double requestsPerSecond, int burst, Options opts)
    : cfg_(cfg),
      baseURL_(NormalizeBaseURL(cfg.BaseURL)),
      httpClient_(http::NewAPIClient(requestsPerSecond, burst, std::move(opts))) {}

Client NewClient(const config::JTLConfig& cfg, double requestsPerSecond, int burst) {
  return Client(cfg, requestsPerSecond, burst, Client::Options{});
}

Result<http::Request> Client::newRequest(std::string_view method, std::string_view path) const {
  http::Request req;
  req.method = std::string(method);
  req.url = baseURL_ + std::string(path);
  if (auto st = http::ValidateURL(req.url); !st) return std::unexpected(st.error());
  setAuthHeaders(req);
  return req;
}

Result<http::Request> Client::newRequestAPIVersion(std::string_view method, std::string_view path,
                                                   std::string_view apiVersion) const {
  auto req = newRequest(method, path);
  // Must follow newRequest: SetHeader replaces the "1.0" that setAuthHeaders put there. In the
  // cloud form no version header is sent and `apiVersion` has no effect.
  if (req && cfg_.AuthType != "cloud") http::SetHeader(req->headers, "api-version", std::string(apiVersion));
  return req;
}

void Client::setAuthHeaders(http::Request& req) const {
  if (cfg_.AuthType == "cloud") {
    http::SetHeader(req.headers, "Authorization", "Bearer " + cfg_.APIKey);
    if (!cfg_.TenantID.empty()) http::SetHeader(req.headers, "X-Tenant-ID", cfg_.TenantID);
    return;
  }
  http::SetHeader(req.headers, "Authorization", "Wawi " + cfg_.APIKey);
  http::SetHeader(req.headers, "x-appid", cfg_.AppID);
  http::SetHeader(req.headers, "x-appversion", cfg_.AppVersion);
  http::SetHeader(req.headers, "api-version", "1.0");
}

Result<http::Response> Client::send(const Context& ctx, const http::Request& req) const {
  return httpClient_.Do(ctx, req);
}

Result<std::string> Client::getRaw(const Context& ctx, std::string_view path, std::string_view apiVersion) const {
  auto req = newRequestAPIVersion("GET", path, apiVersion);
  if (!req) return std::unexpected(req.error());
  req->maxBodyBytes = maxRawBodyBytes;
  auto res = send(ctx, *req);
  if (!res) {
    // The connection broke while the body was read: judge by the status that had arrived.
    if (const auto* broken = As<http::BodyReadError>(res.error())) {
      if (broken->status == 402) return Fail(ErrJTLLicenseRequired());
      // With 200 the body was the answer, so losing it is the failure. For the other statuses the
      // status itself is reported, without a snippet because the body is incomplete.
      if (broken->status == 200) return FailWrap(res.error(), "read body");
      return Fail(NewHttpStatusError(broken->status, ""));
    }
    return std::unexpected(res.error());
  }
  if (res->status == 402) return Fail(ErrJTLLicenseRequired());
  if (res->status != 200) return Fail(NewHttpStatusError(res->status, snippet(res->body)));
  return std::move(res->body);
}

Result<std::string> Client::getListBody(const Context& ctx, std::string_view path) const {
  auto body = getRaw(ctx, path, "1.0");
  if (body) return body;
  const auto* status = As<HttpStatusError>(body.error());
  // Only a status error can lead to the second route; a transport error or the 402 error carries
  // no HttpStatusError and is returned as it is.
  if (!status || (status->status != 404 && status->status != 405) || !path.starts_with("v1/")) return body;
  // Drops the three characters "v1/" and keeps the query: "v1/customers?pageNumber=2" becomes
  // "customers?pageNumber=2".
  const std::string_view used = path.substr(3);
  auto alt = getRaw(ctx, used, "2.0");
  // When both routes fail, the caller sees the error of the second one, not the first 404 or 405.
  if (!alt) return alt;
  log::Info("JTL served the unversioned master-data route; this WaWi build has no v1 form",
            {{"path", path}, {"used", used}});
  return alt;
}

}  // namespace tandril::jtl

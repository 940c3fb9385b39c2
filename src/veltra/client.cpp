#include "veltra/client.h"

#include <fmt/format.h>

#include "core/json_read.h"
#include "http/stack.h"
#include "veltra/order_json.h"

namespace tandril::veltra {

namespace {

constexpr size_t describeLimit = 2048;

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Client::Client(const config::VeltraConfig& cfg, double requestsPerSecond, int burst, Options opts)
    : baseURL_(trimTrailingSlashes(cfg.BaseURL)),
      token_(cfg.BearerToken),
      httpClient_(http::NewAPIClient(requestsPerSecond, burst, std::move(opts))) {}

Client NewClient(const config::VeltraConfig& cfg, double requestsPerSecond, int burst) {
  return Client(cfg, requestsPerSecond, burst, Client::Options{});
}

http::Request Client::newRequest(std::string_view path, std::string body) const {
  http::Request req;
  req.method = "POST";
  req.url = baseURL_ + std::string(path);
  http::SetHeader(req.headers, "Authorization", "Bearer " + token_);
  http::SetHeader(req.headers, "Content-Type", "application/json");
  // Every attempt of the retry transport sends the whole body again.
  req.body = [b = std::make_shared<const std::string>(std::move(body))] { return *b; };
  return req;
}

Result<PushResponse> Client::PushOrders(const Context& ctx, const std::vector<OrderV2>& orders) const {
  auto body = MarshalOrders(orders);
  if (!body) return FailWrap(body.error(), "marshal orders");

  auto answer = httpClient_.Do(ctx, newRequest(pushPath, std::move(*body)));
  if (!answer) return FailWrap(answer.error(), "push orders");

  const int status = answer->status;
  if (status != 200 && status != 201 && status != 207 && status != 400)
    return Fail(describeFailure(*answer, "push orders"));

  auto resp = ParsePushResponse(answer->body);
  if (!resp) return FailWrap(resp.error(), fmt::format("decode push response (HTTP {})", status));
  if (status == 200 || status == 201) return std::move(*resp);
  return Fail(NewPartialSuccessError(std::move(*resp)));
}

Status Client::TestConnection(const Context& ctx) const {
  auto answer = httpClient_.Do(ctx, newRequest(validatePath, "[]"));
  if (!answer) return FailWrap(answer.error(), "could not reach Veltra");
  if (answer->status == 401 || answer->status == 403)
    return Fail(fmt::format("authentication failed (HTTP {}), check the access token", answer->status));
  // The retry transport turns 5xx into send failures; one that still arrives
  // here (no retries left) is no working server either.
  if (answer->status >= 500) return Fail(fmt::format("could not reach Veltra: HTTP {}", answer->status));
  return {};
}

Error describeFailure(const http::Response& answer, std::string_view operation) {
  std::string_view head = answer.body;
  if (head.size() > describeLimit) head = head.substr(0, describeLimit);
  std::string detail(trimSpace(head));
  if (auto j = jsonread::Parse(head); j && j->is_object()) {
    int64_t status = 0;
    std::string error;
    jsonread::Reader r(*j, "error envelope");
    r.Int("status", status);
    r.Str("error", error);
    if (r.Ok() && !error.empty()) detail = std::move(error);
  }
  if (answer.status == 401 || answer.status == 403)
    return Error::WrapWithMessage(
        fmt::format("{}: HTTP {}: {}: {}", operation, answer.status, ErrVeltraUnauthorized().Message(), detail),
        ErrVeltraUnauthorized());
  return Error(fmt::format("{}: HTTP {}: {}", operation, answer.status, detail));
}

}  // namespace tandril::veltra

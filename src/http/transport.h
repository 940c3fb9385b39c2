// The HTTP transport seam. Layers (retry, rate limit, curl) implement Transport
// and wrap the next one; tests hand in their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tandril::http {

// Header names compare case-insensitively.
using Headers = std::vector<std::pair<std::string, std::string>>;
std::string GetHeader(const Headers& h, std::string_view name);        // empty when absent
void SetHeader(Headers& h, std::string_view name, std::string value);  // replaces every earlier value

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Body factory: called once per attempt so that a retried request sends the
  // whole body again. Empty means no body.
  std::function<std::string()> body;
  // Reads at most this many bytes of the answer's body; the rest is not read
  // and Response::truncated is set. Negative: no cap.
  int64_t maxBodyBytes = -1;
  // When set, the answer's body is handed over chunk by chunk instead of being
  // kept in Response::body; a failure aborts the transfer with that error.
  std::function<Status(std::string_view chunk)> onBody;
  // Called before each redirect is followed with the target URL and the number
  // of requests made so far; a failure stops the redirect with that error.
  // When empty, redirects are not followed.
  std::function<Status(const std::string& url, int requestsSoFar)> checkRedirect;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  bool truncated = false;
  std::string effectiveUrl;  // after redirects
  std::string Header(std::string_view name) const { return GetHeader(headers, name); }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // A transport error (no answer at all) is an error value; any HTTP status is an answer.
  // Ends early with the context's error when ctx is cancelled or expires.
  virtual Result<Response> RoundTrip(const Context& ctx, const Request& req) = 0;
};

}  // namespace tandril::http

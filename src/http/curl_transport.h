// The network transport: libcurl easy handles, each with its own multi handle so
// that a transfer can be watched for cancellation, kept in a pool so that
// connections are reused. Safe for use by several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/transport.h"

namespace tandril::http {

// Detail of a transport error that happened after the answer's head had arrived
// (the connection broke while the body was being read).
struct BodyReadError {
  int status = 0;
};

class CurlTransport final : public Transport {
 public:
  struct Options {
    // PEM file of trusted CA certificates used instead of the system store
    // (tests with a local HTTPS server). Empty: the system store.
    std::string caFile;
    std::chrono::milliseconds connectTimeout{30000};
    // Idle handles (and with them their open connections) kept for reuse.
    size_t maxIdle = 64;
  };

  CurlTransport();
  explicit CurlTransport(Options opts);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Proxies come from the environment (http_proxy, https_proxy, no_proxy), as
  // libcurl reads them. Ends within ~100 ms of ctx being cancelled or expiring.
  Result<Response> RoundTrip(const Context& ctx, const Request& req) override;

  struct Handle;

 private:
  std::shared_ptr<Handle> take();
  void give(std::shared_ptr<Handle> h);

  Options opts_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Handle>> idle_;
};

// The process-wide curl transport, shared like a default connection pool.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace tandril::http

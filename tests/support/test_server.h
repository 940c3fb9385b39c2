// A cpp-httplib server on an ephemeral 127.0.0.1 port whose answers a test scripts.
#pragma once

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/wait_for.h"

namespace tandril::testing {

// Serves from its own thread, which the destructor stops and joins, even when Start() threw after
// launching it.
class TestServer {
 public:
  TestServer() {
    srv.set_tcp_nodelay(true);
    srv.set_keep_alive_max_count(1000);
  }
  ~TestServer() { Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Call after the routes are set.
  void Start() {
    // Bound on the caller's thread, so the port is known to URL() before the listener runs.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    // The server's stop() acts only once it is running; without this wait an early Stop() could be
    // missed and join() would hang.
    if (!WaitFor([this] { return srv.is_running(); }, std::chrono::seconds(10)))
      throw std::runtime_error("test server did not start within 10 s");
  }
  void Stop() {
    // Makes a repeated call, or one before Start(), do nothing.
    if (thread.joinable()) {
      srv.stop();
      thread.join();
    }
  }
  std::string URL(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  httplib::Server srv;
  int port = 0;

 private:
  std::thread thread;
};

}  // namespace tandril::testing

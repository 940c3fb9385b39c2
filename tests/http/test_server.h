// A cpp-httplib server on an ephemeral 127.0.0.1 port for transport tests.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace tandril::http::testing {

class TestServer {
 public:
  TestServer() {
    srv.set_tcp_nodelay(true);
    // Lets one connection carry many requests, so that a test of connection reuse does not see the
    // server close it early.
    srv.set_keep_alive_max_count(1000);
  }
  ~TestServer() { Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Call after the routes are set.
  void Start() {
    // Binding happens here, not in the thread, so port is set before Start returns.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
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

}  // namespace tandril::http::testing

// The inside of VeltraSim, shared by its source files (server and evaluation,
// control API). Internal to the simulator library.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/veltra_sim.h"

namespace tandril::sim {

namespace vsim {

using Json = nlohmann::ordered_json;

// An answer about to be sent.
struct Reply {
  Reply() = default;
  Reply(int s, std::string b) : status(s), body(std::move(b)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// {"status": <status>, "error": <message>}: the envelope of every failure.
Reply Envelope(int status, std::string_view message);
const char* Reason(int status);

// One element of a pushed list.
struct ScannedOrder {
  std::string_view raw;  // its text as sent
  bool isObject = false;
  std::string id, orderNumber;  // top-level string values, empty when missing
};
// Checks that `text` is valid JSON holding one list and cuts it into its
// elements; on failure `error` says why.
bool ScanOrders(std::string_view text, std::vector<ScannedOrder>& out, std::string& error);

// Result of applying the rules to a list of orders.
struct Evaluation {
  struct Item {
    std::string_view raw;  // the order's text as sent
    std::string id;
    bool accepted = false;
  };
  std::vector<Item> items;
  Json errors = Json::array();
  std::vector<std::string> successful, failed;
};
Evaluation Evaluate(const std::vector<ScannedOrder>& orders, const std::vector<VeltraRule>& rules);

Json RuleJson(const VeltraRule& r);
VeltraRule RuleFrom(const Json& j);  // throws std::invalid_argument on bad input
Json FaultJson(const VeltraFault& f);
VeltraFault FaultFrom(const Json& j);

}  // namespace vsim

struct VeltraSim::Impl {
  explicit Impl(VeltraSimOptions o) : opts(std::move(o)), token(opts.token) {}

  VeltraSim* self = nullptr;  // the owner, for the control API
  VeltraSimOptions opts;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::mutex stopMu;
  std::condition_variable stopCv;

  struct FaultState {
    VeltraFault fault;
    int remaining;
  };
  mutable std::mutex mu;
  std::string token;
  std::vector<VeltraRule> rules;
  int partialStatus = 207, allRefusedStatus = 400;
  std::vector<FaultState> faults;
  std::unordered_map<std::string, VeltraStoredOrder> orders;
  VeltraCounts counts;
  std::deque<VeltraRequestRecord> log;
  int64_t seq = 0;

  // The hold (HoldPushes). Each hold has its own gate, so a request released by
  // one hold learns that hold's answer even when the next hold starts before it
  // wakes up. Guarded by mu.
  struct HoldGate {
    bool open = false;
    bool answer = false;
  };
  bool holdOn = false;
  int holdLetThrough = 0;
  int holdWaiting = 0;
  std::shared_ptr<HoldGate> holdGate;
  std::condition_variable holdCv;

  // veltra_sim.cpp
  void handle(const httplib::Request& req, httplib::Response& res);
  vsim::Reply api(const httplib::Request& req, const std::string& endpoint, VeltraRequestRecord& rec);
  std::optional<VeltraFault> takeFault(const std::string& endpoint);
  // Waits while a hold catches this push request; false: answer it 503 unevaluated.
  bool passHold();
  int releaseHoldLocked(bool answer);          // mu held
  bool sleepFor(std::chrono::milliseconds d);  // false when stopping

  // veltra_sim_control.cpp
  vsim::Reply control(const httplib::Request& req, std::string_view rest);
};

}  // namespace tandril::sim

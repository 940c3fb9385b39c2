// The inside of JtlSim, shared by its source files (server, control API,
// registration). Internal to the simulator library.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jtl_render.h"
#include "sim/jtl_shop.h"
#include "sim/jtl_sim.h"

namespace tandril::sim {

// One routed API request.
struct RouteMatch {
  std::string name;                 // e.g. "v1/salesOrders/{id}"; "unknown" when nothing matched
  std::vector<std::string> params;  // the {id} parts
  const char* method = "GET";
  bool masterDataV1 = false;  // a "v1/" master-data route that older builds lack
  bool registration = false;  // served without authentication
};

// An answer about to be sent.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
};

struct JtlSim::Impl {
  explicit Impl(JtlSimOptions o);

  JtlSim* self = nullptr;  // the owner, for the control API
  JtlSimOptions opts;
  Shop shop;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::mutex stopMu;
  std::condition_variable stopCv;

  // The shop's changing state; reads take it shared.
  struct Entry {
    Millis created;
    int64_t id;
    int64_t genIndex;
  };
  mutable std::shared_mutex mu;
  std::vector<Entry> entries;                    // listed orders, ascending (created, id)
  std::unordered_map<int64_t, Order> overrides;  // orders changed since generation
  std::unordered_map<int64_t, Entry> added;      // orders added after start
  std::unordered_set<int64_t> deleted;
  std::vector<Return> returns;                      // ascending (returnDate, id)
  std::unordered_map<int64_t, size_t> returnIndex;  // return id -> position in returns
  // The returns as the vendor shapes list them: each parcel as one return.
  std::vector<Return> parcels;
  std::unordered_map<int64_t, size_t> parcelIndex;  // parcel id -> position in parcels
  std::vector<AccountingDocument> documents;        // ascending (documentDate, documentId)
  int64_t nextOrderId = 0, nextGenIndex = 0, nextReturnId = 0, nextDocumentId = 0;

  // Control state.
  struct FaultState {
    Fault fault;
    int remaining;
    int skip;
  };
  mutable std::mutex ctlMu;
  JtlSwitches switches;
  std::vector<FaultState> faults;
  std::map<std::string, int64_t> counters;
  std::map<std::string, std::map<std::string, int64_t>> idCounters;  // route -> {id} -> requests
  std::deque<RequestRecord> log;
  RegistrationSwitches regMode;
  std::vector<RegistrationInfo> registrations;
  std::set<std::string> issuedKeys;
  int64_t regSerial = 0;

  bool vendor() const { return opts.shapes == Shapes::kVendor; }

  // jtl_sim.cpp
  void resetShop();
  void indexReturns();
  void handle(const httplib::Request& req, httplib::Response& res);
  RouteMatch route(const httplib::Request& req, std::string_view rest) const;
  Answer api(const httplib::Request& req, const RouteMatch& m);
  std::optional<Fault> takeFault(const std::string& route, const std::string& target);
  bool authorized(const httplib::Request& req) const;
  bool sleepFor(std::chrono::milliseconds d);  // false when stopping
  void record(const httplib::Request& req, const std::string& route, int status);
  std::optional<Order> findOrderLocked(int64_t id) const;
  Order* mutableOrderLocked(int64_t id);  // materialises an override
  std::vector<int64_t> findOrders(const std::string& trait, size_t limit) const;

  // jtl_registration.cpp
  Answer registration(const httplib::Request& req, const RouteMatch& m);
  std::string makeKey(const std::string& registrationId);

  // jtl_control.cpp
  Answer control(const httplib::Request& req, std::string_view rest);
};

// Helpers shared by the source files.
Answer JsonAnswer(int status, const Json& body);
Answer TextAnswer(std::string json);  // 200 with an already rendered body
Answer Problem(int status, std::string_view title, std::string_view detail = {});
std::optional<int64_t> ParseInt(std::string_view text);
// Raises the listen backlog of the socket listening on `port` in this process.
void WidenListenBacklog(int port);
std::optional<Millis> ToMillis(const std::optional<Time>& t);
Millis ToMillis(const Time& t);

}  // namespace tandril::sim

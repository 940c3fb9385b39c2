// VeltraSim: an in-process stand-in for the Veltra order API on a 127.0.0.1 port.
// It serves the push endpoint (POST /07.2025/orders/json) and the validation
// endpoint (POST /07.2025/orders/validate), checks the bearer token, keeps the
// last accepted payload per order id, refuses orders by configurable rules
// (answering 207 or 400 with failedOrderIds, successfulOrderIds and errors in
// object and string form) and injects faults on request. It can also hold push
// requests until released, so that a test can end the sender while its push is
// in flight (HoldPushes). A control API under /_sim/ offers the same as the
// methods below for tests that run tandril-sim as a separate process. All
// methods are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tandril::sim {

struct VeltraSimOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  // Requests must carry "Authorization: Bearer <token>"; empty lets every request in.
  std::string token;
  // Larger request bodies are answered 413 by the server itself.
  size_t payloadMaxBytes = 256u << 20;
  int threads = 16;  // server threads; one per open keep-alive connection
};

// How a rule's refusal shows in the answer.
enum class VeltraErrorForm {
  kIndexedObject,      // {"id": order id, "key": "3.customer.id", "message": ..., "value": ...}
  kOrderNumberObject,  // {"id": order number (else id), "key": "customer.id", ...}: no batch position
  kIndexedString,      // "items.3.customer.id: must not be empty"
  kUnindexedString,    // "customer.id: must not be empty": neither position nor id
  kListedOnly,         // no error; the order is only listed in failedOrderIds
  kUnlisted,           // no error and in neither list
};

enum class VeltraCheck {
  kNotEmpty,  // the field must be present, not null, not "" and not an empty list
  kEquals,    // refused when the field's JSON text equals `value` (e.g. "\"cancelled\"")
  kAlways,    // every order the rule applies to is refused
};

// A validation rule. A refused order is listed in failedOrderIds (unless the form
// says otherwise) and not stored.
struct VeltraRule {
  // Dotted path into the order; "*" stands for every element of a list:
  // "customer.id", "lineItems.*.sku". For kAlways the path only names the key
  // of the error ("" gives the order itself).
  std::string field;
  VeltraCheck check = VeltraCheck::kNotEmpty;
  std::string value;    // kEquals: the JSON text compared
  std::string message;  // default: "must not be empty", "is not accepted", "refused"
  VeltraErrorForm form = VeltraErrorForm::kIndexedObject;
  std::vector<std::string> orderIds;  // when not empty: only orders with these ids
};

// Instead of (or before) answering normally, the next matching requests get a fault.
struct VeltraFault {
  std::string endpoint = "*";            // "push", "validate" or "*" for both
  int status = 503;                      // the status sent; 0: only delay, then answer normally
  int count = 1;                         // requests affected; -1: all, until cleared
  std::chrono::milliseconds latency{0};  // wait before answering
  std::string body;                      // default: {"status": <status>, "error": "<reason>"}
  int retryAfter = -1;                   // >= 0: a "Retry-After" header with these seconds
};

struct VeltraRequestRecord {
  int64_t seq = 0;  // 1 for the first request since start or reset
  std::string method, path, query;
  std::string endpoint;  // "push", "validate" or "unknown"
  int status = 0;
  bool authorized = false;
  std::string contentType;
  size_t bodyBytes = 0;
  uint64_t bodyHash = 0;  // FNV-1a 64 of the body, to compare resent bodies
  int orders = -1;        // elements of the body's list; -1 when it was not read as one
};

struct VeltraCounts {
  int64_t pushRequests = 0;      // every request to the push endpoint, faulted and refused too
  int64_t validateRequests = 0;  // likewise for the validation endpoint
  int64_t unauthorized = 0;      // answered 401
  int64_t faulted = 0;           // answered by an injected fault
  int64_t held = 0;              // push requests that waited in a hold
  int64_t ordersReceived = 0;    // orders in push bodies that were evaluated
  int64_t ordersAccepted = 0;
  int64_t ordersRefused = 0;
};

struct VeltraStoredOrder {
  std::string payload;  // the order's JSON exactly as it arrived in the last accepted push
  int64_t pushes = 0;   // accepted pushes of this id
  int64_t lastSeq = 0;  // request that delivered the payload
};

class VeltraSim {
 public:
  static Result<std::unique_ptr<VeltraSim>> Start(VeltraSimOptions options);
  ~VeltraSim();
  VeltraSim(const VeltraSim&) = delete;
  VeltraSim& operator=(const VeltraSim&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>": the client appends "/07.2025/orders/..." itself.
  std::string BaseURL() const;
  // "http://127.0.0.1:<port>/_sim/"
  std::string ControlURL() const;
  // Stops serving; idempotent. The destructor calls it.
  void Stop();

  // Token check.
  void SetToken(std::string token);

  // Validation rules, applied in order; all failures of an order are reported.
  void SetRules(std::vector<VeltraRule> rules);
  void AddRule(VeltraRule rule);
  std::vector<VeltraRule> Rules() const;
  // Status of an answer in which some orders were refused: partial (some
  // accepted) and all refused. Defaults 207 and 400.
  void SetRefusalStatuses(int partial, int allRefused);

  // Faults.
  void AddFault(VeltraFault fault);
  std::vector<VeltraFault> Faults() const;  // the remaining ones
  void ClearFaults();

  // Holding pushes. While a hold is on, the next `letThrough` push requests pass
  // as usual and every later one waits on arrival, before faults, token and
  // rules are looked at, until the hold is released. Validation requests are
  // never held. Calling it again during a hold only sets a new `letThrough`.
  void HoldPushes(int letThrough = 0);
  // Push requests waiting in the hold right now.
  int HeldPushes() const;
  struct HoldState {
    bool on = false;
    int waiting = 0;
    int letThrough = 0;  // requests that still pass before the hold catches one
  };
  HoldState Hold() const;
  // Ends the hold and lets the waiting requests go: with `answer` they are
  // evaluated and answered as usual; without, each is answered 503 and nothing
  // of it is stored or counted as received, as if it never reached Veltra.
  // Returns how many were waiting. Stop() and Reset() release without answer.
  int ReleasePushes(bool answer = true);

  // What arrived.
  std::optional<VeltraStoredOrder> Order(const std::string& id) const;
  std::vector<std::string> OrderIds() const;  // sorted
  size_t OrderCount() const;
  void ClearOrders();
  VeltraCounts Counts() const;
  // The last requests (at most 2,000), oldest first.
  std::vector<VeltraRequestRecord> Requests() const;
  void ClearRequests();

  // Back to the start: no orders, rules, faults, counts or requests; the
  // token of the options.
  void Reset();

  struct Impl;

 private:
  explicit VeltraSim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Text forms used by the control API.
const char* VeltraErrorFormName(VeltraErrorForm f);
std::optional<VeltraErrorForm> ParseVeltraErrorForm(std::string_view text);
const char* VeltraCheckName(VeltraCheck c);
std::optional<VeltraCheck> ParseVeltraCheck(std::string_view text);

// FNV-1a 64 as used for VeltraRequestRecord::bodyHash.
uint64_t VeltraBodyHash(std::string_view body);

}  // namespace tandril::sim

// JtlSim: an in-process stand-in for the JTL-Wawi REST server. It serves a
// generated shop (see jtl_shop.h) under /api/eazybusiness/ on a 127.0.0.1 port,
// and a control API under /_sim/ for faults, switches, mutations, counters and the
// app registration flow. Everything the control API does is also a method here,
// so in-process tests can change the shop directly. All methods are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::sim {

// How paged answers tell the next page.
enum class NextPageMode {
  kNumber,  // "nextPageNumber": n while there is a next page, null on the last one
  kNull,    // "nextPageNumber": null on every page
  kAbsent,  // no "nextPageNumber" key at all
};

// The shapes the answers come in.
enum class Shapes {
  kDefault,  // the keys and envelopes the client was written against (camelCase orders and returns)
  // The vendor's published API: PascalCase keys throughout, "NextPageNumber" always a
  // number (the last page names itself), bare master lists, accounting data paged
  // (100 a page unless asked), return reasons with translations only, a return
  // spanning orders without an order id (its lines name theirs), and 0 for ids
  // that are absent otherwise.
  kVendor,
};

struct JtlSimOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  uint64_t seed = 1;
  int64_t orders = 1000;
  // Creation times of the first and the last order; by default the year 2024 (UTC).
  std::optional<Time> from{}, to{};
  // On-premise form: "Authorization: Wawi <apiKey>". Cloud form: "Authorization:
  // Bearer <cloudToken>" plus "X-Tenant-ID: <tenantId>" when tenantId is set. With
  // neither key nor token every request is let in.
  std::string apiKey{};
  std::string cloudToken{};
  std::string tenantId{};
  NextPageMode nextPage = NextPageMode::kNumber;
  int maxPageSize = 0;    // > 0: larger page sizes are cut to it (the answer says so)
  bool utcTimes = false;  // times in UTC instead of the shop's local offset (Europe/Berlin)
  int threads = 64;       // server threads; each open keep-alive connection holds one
  Shapes shapes = Shapes::kDefault;
  int returnPercent = 0;  // share of orders with a return, when above the 4 % of the kinds
};

// What the server does to the matching requests of a route instead of, or before,
// answering normally.
enum class FaultKind {
  kStatus,     // answer `status` with `body` (or a small JSON problem text)
  kMalformed,  // answer 200 with JSON that breaks off in the middle
  kOversized,  // answer 200 with valid JSON of `oversizedBytes` bytes
  // Paged routes: the normal page, with paging that never ends.
  kStuckPage,     // "hasNextPage" true and page 1 named as the next one, on every page
  kEndlessPages,  // "hasNextPage" true and the next page number, beyond the last page too
};

struct Fault {
  std::string route = "*";  // a route name (see Routes()) or "*" for every API route
  FaultKind kind = FaultKind::kStatus;
  int status = 500;     // kStatus: the status sent; 0 = only delay, then answer normally
  int count = 1;        // matching requests affected; -1: all, until the fault is cleared
  int skip = 0;         // matching requests let through before the fault starts
  std::string match{};  // only requests whose path and query contain this text
  std::string body{};
  std::string contentType = "application/json";
  std::chrono::milliseconds latency{0};  // wait before answering
  int retryAfter = -1;                   // >= 0: a "Retry-After" header with these seconds
  size_t oversizedBytes = 9u << 20;
};

struct JtlSwitches {
  bool licenseRequired = false;  // every API and registration request answers 402
  // An older build: the "v1/" form of the master-data routes that also exist
  // unversioned answers unversionedStatus (404 or 405).
  bool unversionedOnly = false;
  int unversionedStatus = 404;
  NextPageMode nextPage = NextPageMode::kNumber;
  std::chrono::milliseconds latency{0};  // before every API answer
};

// The app registration side (a JTL-Wawi user accepting or rejecting requests).
struct RegistrationSwitches {
  bool legacyOnly = false;                 // "v1/authentication" answers 404; only "authentication" serves
  bool noHandler = false;                  // no signed-in Wawi client takes requests: 403
  int autoAcceptAfterPolls = -1;           // >= 0: accepted on this status poll (0: on arrival)
  int autoRejectAfterPolls = -1;           // >= 0: rejected on this status poll (0: on arrival)
  std::vector<std::string> takenAppIds{};  // app ids registered before (409)
};

enum RegistrationStatus { kRegistrationPending = 0, kRegistrationRejected = 1, kRegistrationAccepted = 2 };

struct RegistrationInfo {
  std::string id;
  std::string appId, displayName, version;
  std::string challengeCode;
  int status = kRegistrationPending;
  std::string apiKey;       // set once accepted
  bool keyFetched = false;  // the key was handed out; further polls get 410
  int polls = 0;
  bool legacy = false;  // arrived on the legacy route
  std::string body;     // the request body as sent
};

struct RequestRecord {
  std::string method, path, query, route;
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Changes of an order line; unset fields stay.
struct LineEdit {
  std::optional<std::string> sku{}, name{};
  std::optional<double> quantity{}, salesPriceGross{}, salesPriceNet{}, discount{};
  std::optional<int> type{};
};

struct NewReturnLine {
  int64_t lineItemId = 0;
  double quantity = 0;  // 0: the ordered quantity
  bool credit = true;
  int64_t returnReasonId = 0;
  std::string comment{};
};
struct NewReturn {
  std::optional<Time> date{};          // default: one week after the order's creation
  std::vector<NewReturnLine> lines{};  // empty: every product line, credited, no reason
  // Handed back in one parcel with this earlier return (of any order): it takes
  // that return's date, and the vendor shapes answer the parcel as one return.
  std::optional<int64_t> parcelOf{};
};

struct NewCreditNoteLine {
  int64_t lineItemId = 0;  // 0: a line without article (name and amount below)
  double quantity = 0;     // 0: the ordered quantity (1 for a line without article)
  std::string name{};
  double gross = 0;
};
struct NewCreditNote {
  int type = 1;                // 1 credit note, 2 invoice correction (also 0 and 3-5 for other documents)
  std::optional<Time> date{};  // default: one week after the order's creation
  bool cancelled = false;
  std::vector<NewCreditNoteLine> lines{};  // empty: every product line
};

class JtlSim {
 public:
  static Result<std::unique_ptr<JtlSim>> Start(JtlSimOptions options);
  ~JtlSim();
  JtlSim(const JtlSim&) = delete;
  JtlSim& operator=(const JtlSim&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>/api/eazybusiness/"
  std::string BaseURL() const;
  // "http://127.0.0.1:<port>/_sim/"
  std::string ControlURL() const;
  // Stops serving; idempotent. The destructor calls it.
  void Stop();

  // The names of the routes, as used by counters, faults and the request log.
  static std::vector<std::string> Routes();

  // Switches and faults.
  JtlSwitches Switches() const;
  void SetSwitches(const JtlSwitches& s);
  void AddFault(Fault f);
  std::vector<Fault> Faults() const;  // the remaining ones
  void ClearFaults();

  // Counters per route name, counted on arrival (faulted and refused requests too).
  std::map<std::string, int64_t> Counters() const;
  int64_t Counter(const std::string& route) const;
  // Requests of a route with an {id} per id (the id as it appeared in the path).
  std::map<std::string, int64_t> CountersById(const std::string& route) const;
  int64_t CounterFor(const std::string& route, int64_t id) const;
  void ResetCounters();
  // The last requests (at most 2,000), oldest first.
  std::vector<RequestRecord> Requests() const;
  void ClearRequests();

  // The shop as it is now.
  int64_t OrderCount() const;
  // Order ids in list order (ascending creation time), optionally created at or after `since`.
  std::vector<int64_t> OrderIds(std::optional<Time> since = {}) const;
  // Ids of orders with a trait (see TraitNames() in jtl_shop.h), in list order.
  std::vector<int64_t> FindOrders(const std::string& trait, size_t limit = 10) const;
  // The JSON the API serves for an order and its line items; not found for unknown ids.
  Result<std::string> OrderJSON(int64_t orderId) const;
  Result<std::string> LineItemsJSON(int64_t orderId) const;
  // Return ids as the return list names them (with the vendor shapes a parcel is
  // one return, under its first return's id).
  std::vector<int64_t> ReturnIds() const;
  // Return ids of an order, as ReturnIds names them; document ids of an order.
  std::vector<int64_t> ReturnsOf(int64_t orderId) const;
  std::vector<int64_t> DocumentsOf(int64_t orderId) const;

  // Mutations; each is visible in the next read.
  Status Pay(int64_t orderId, int paymentStatus = 2, std::optional<Time> at = {});
  Status Ship(int64_t orderId, int deliveryStatus = 1, std::optional<Time> shippedAt = {},
              std::optional<Time> deliveredAt = {});
  Status Cancel(int64_t orderId);
  Status Delete(int64_t orderId);
  Status EditLine(int64_t orderId, int64_t lineId, const LineEdit& edit);
  Result<int64_t> AddReturn(int64_t orderId, const NewReturn& what);
  Result<int64_t> AddCreditNote(int64_t orderId, const NewCreditNote& what);
  // New orders created at `createdAt` (default: one second after the newest order).
  Result<std::vector<int64_t>> AddOrders(int count, std::optional<Time> createdAt = {});
  // Back to the generated shop: drops mutations, faults, switches, counters, the request
  // log and registrations.
  void Reset();

  // The registration flow.
  RegistrationSwitches RegistrationMode() const;
  void SetRegistrationMode(const RegistrationSwitches& s);
  std::vector<RegistrationInfo> Registrations() const;
  // Accepts a pending request; an empty key makes one up.
  Result<std::string> AcceptRegistration(const std::string& id, const std::string& apiKey = "");
  Status RejectRegistration(const std::string& id);

  struct Impl;

 private:
  explicit JtlSim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text forms used by the control API and the command line.
const char* NextPageModeName(NextPageMode m);
std::optional<NextPageMode> ParseNextPageMode(std::string_view text);
const char* ShapesName(Shapes s);  // "default", "vendor"
std::optional<Shapes> ParseShapes(std::string_view text);

}  // namespace tandril::sim

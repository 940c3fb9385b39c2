/*
 * Serves generated shop data over HTTP for tests: orders, returns, accounting documents and master
 * data, as pages or plain lists of JSON. Start builds the state, binds the port and runs the
 * server on its own thread. There a single handler sends /_sim requests to the control side and
 * matches the rest against a route table, where faults and delays may step in before the answer is
 * built. C++ calls on JtlSim read and change the same state while the server runs. Two locks split
 * that state: mu guards the shop's lists and edits, ctlMu guards switches, faults, counters, the
 * request log and issued keys.
 */
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "jtl_sim_impl.h"
#include "server_stop.h"
#include "sim/rng.h"

namespace tandril::sim {

namespace {

// The trailing slash is part of the prefix, so what follows it can be matched against the patterns
// directly. A path without the prefix counts as unknown.
constexpr std::string_view kApiPrefix = "/api/eazybusiness/";
// Cap on the request log; record() drops the oldest entries beyond it.
constexpr size_t kLogLimit = 2000;
constexpr int64_t kDefaultPageSize = 100;

// One row of the route table. The pattern doubles as the route's name in counters, faults and the
// request log, so changing it changes those keys too.
struct RouteDef {
  std::string_view pattern;
  // The one method the route accepts; api() answers others with 405 and names this one in the
  // Allow header.
  const char* method;
  // Marks a v1 master-data list: the unversionedOnly switch turns it off, and it answers a bare
  // array where its unversioned twin may wrap the list in "items".
  bool masterDataV1;
  // Registration routes are answered ahead of the key check, since a client calls them before it
  // has a key.
  bool registration;
};
// Every route the server answers. Names are the patterns; "{id}" stands for one
// path segment.
constexpr RouteDef kRoutes[] = {
    {"v1/salesOrders", "GET", false, false},
    {"v1/salesOrders/{id}", "GET", false, false},
    {"v1/salesOrders/{id}/lineitems", "GET", false, false},
    {"v1/returns", "GET", false, false},
    {"v1/returns/{id}/lineitems", "GET", false, false},
    {"v1/accountingData", "GET", false, false},
    {"v1/paymentMethods", "GET", true, false},
    {"paymentMethods", "GET", false, false},
    {"v1/shippingMethods", "GET", true, false},
    {"shippingMethods", "GET", false, false},
    {"v1/returnReasons", "GET", true, false},
    {"returnReasons", "GET", false, false},
    {"v1/customerGroups", "GET", true, false},
    {"customerGroups", "GET", false, false},
    {"v1/customerCategories", "GET", true, false},
    {"customerCategories", "GET", false, false},
    {"v1/customers", "GET", true, false},
    {"customers", "GET", false, false},
    {"v1/customers/{id}", "GET", false, false},
    {"v1/categories", "GET", false, false},
    {"v1/manufacturers", "GET", false, false},
    {"v1/productGroups", "GET", false, false},
    {"v1/salesChannels", "GET", false, false},
    {"v1/items/customfields", "GET", false, false},
    {"v1/items/{id}", "GET", false, false},
    {"v1/items/{id}/customfields", "GET", false, false},
    {"v1/authentication", "POST", false, true},
    {"v1/authentication/{id}", "GET", false, true},
    {"authentication", "POST", false, true},
    {"authentication/{id}", "GET", false, true},
};

// Cuts a path at its slashes into views of the caller's text, which must outlive the result.
// Trailing empty segments are dropped, so "v1/returns/" equals "v1/returns", but inner ones stay:
// "v1//returns" has three segments and matches no two-segment pattern.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The test is <= so that the text after a final slash, or an empty input, still yields one empty
  // segment; the loop below then removes it.
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Compares ASCII text without regard to case. The size test must come first, because std::equal
// reads as many characters from b as a has.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Builds the whole answer for a fault that replaces the normal one. The two paging faults need a
// real answer to bend, so handle() sends them to BentPaging instead.
Answer FaultAnswer(const Fault& f) {
  Answer a;
  a.contentType = f.contentType;
  switch (f.kind) {
    // Status 200 with JSON that breaks off inside a string: the client gets past its status check
    // and fails while parsing.
    case FaultKind::kMalformed:
      a.status = 200;
      a.body = R"({"totalItems": 3, "pageNumber": 1, "items": [{"id": 1, "name": "abgebroch)";
      break;
    case FaultKind::kOversized: {
      a.status = 200;
      // One valid list whose only entry carries the padding.
      const std::string head = R"([{"id": 1, "name": "oversized", "padding": ")";
      const std::string tail = R"("}])";
      // The frame counts towards the size, so the body has exactly oversizedBytes bytes. Head and
      // tail take 47, so 1000 asks for 953 times 'x'; a size of 47 or less gives the bare frame
      // without padding.
      size_t pad = f.oversizedBytes > head.size() + tail.size() ? f.oversizedBytes - head.size() - tail.size() : 0;
      a.body.reserve(head.size() + pad + tail.size());
      a.body = head;
      a.body.append(pad, 'x');
      a.body += tail;
      break;
    }
    case FaultKind::kStatus:
      a.status = f.status;
      // Without a body of its own the fault answers the usual problem document for its status.
      a.body = f.body.empty() ? Problem(f.status, "Injected fault").body : f.body;
      break;
    case FaultKind::kStuckPage:
    case FaultKind::kEndlessPages:
      break;  // a rewrite of the normal answer (BentPaging)
  }
  // A negative retryAfter means no header; 0 is sent as a real value.
  if (f.retryAfter >= 0) a.headers.emplace_back("Retry-After", std::to_string(f.retryAfter));
  return a;
}

// A paged answer whose paging never ends: the stuck page names page 1 as the
// next one, the endless one always has another page. Other answers pass.
Answer BentPaging(Answer a, FaultKind kind, bool vendor) {
  if (a.status != 200) return a;
  // Exceptions are switched off for this parse, so broken JSON yields a value that is no object
  // and the answer passes unchanged, as a bare array does.
  Json j = Json::parse(a.body, nullptr, false);
  if (!j.is_object()) return a;
  const char* number = vendor ? "PageNumber" : "pageNumber";
  // The page number is taken from the answer itself, not from the request; without one it counts
  // as page 1.
  const int64_t page = j.contains(number) && j[number].is_number_integer() ? j[number].get<int64_t>() : 1;
  j[vendor ? "HasNextPage" : "hasNextPage"] = true;
  // On page 3 the stuck kind names page 1 and the endless kind page 4. Both fields are set
  // whatever next-page mode wrote the answer.
  j[vendor ? "NextPageNumber" : "nextPageNumber"] = kind == FaultKind::kStuckPage ? 1 : page + 1;
  a.body = j.dump();
  return a;
}

// The checked paging of one request. Pages count from 1, and since is an inclusive lower bound;
// without it the whole list is paged.
struct Paging {
  int64_t page = 1;
  int64_t size = kDefaultPageSize;
  std::optional<Millis> since;
};

// Reads pageNumber, pageSize and (when allowed) createdSince; a bad value is a 400.
std::expected<Paging, Answer> ReadPaging(const httplib::Request& req, bool allowSince, int maxPageSize,
                                         int64_t defaultSize = kDefaultPageSize) {
  Paging p;
  p.size = defaultSize;
  if (req.has_param("pageNumber")) {
    auto v = ParseInt(req.get_param_value("pageNumber"));
    // Text that is no number, zero and negative values all end here, so callers can compute (page
    // - 1) * size without a negative offset.
    if (!v || *v < 1) return std::unexpected(Problem(400, "Bad Request", "pageNumber must be a number of 1 or more"));
    p.page = *v;
  }
  if (req.has_param("pageSize")) {
    auto v = ParseInt(req.get_param_value("pageSize"));
    if (!v || *v < 1) return std::unexpected(Problem(400, "Bad Request", "pageSize must be a number of 1 or more"));
    p.size = *v;
  }
  // Too large a page is cut silently, not refused: with a limit of 100, a request for 500 gets
  // 100. The default size is cut as well, and a limit of 0 turns the cap off.
  if (maxPageSize > 0 && p.size > maxPageSize) p.size = maxPageSize;
  // Where createdSince is not allowed it is ignored, even with a bad value.
  if (allowSince && req.has_param("createdSince")) {
    const std::string text = req.get_param_value("createdSince");
    auto t = ParseTimeOrDate(text);
    if (!t) return std::unexpected(Problem(400, "Bad Request", "createdSince is no valid date: " + text));
    p.since = ToMillis(*t);
  }
  return p;
}

}  // namespace

void WidenListenBacklog(int port) {
  // The packaged cpp-httplib listens with a backlog of 5, so a burst of new
  // connections (ten line-item fetchers starting at once) loses SYNs and stalls for a
  // second. The library does not expose its socket: find our listening socket among
  // the open descriptors and listen on it again with a larger backlog.
  const long maxFd = std::min(sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = 0; fd < maxFd; ++fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Fails for unused numbers and for descriptors that are no sockets, which is how the scan
    // passes over them.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    // Accepted connections share the listener's local port, so the port alone does not identify
    // it; SO_ACCEPTCONN tells the two apart.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) continue;
    int boundPort = addr.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                    : addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                                 : -1;
    // A second listen on a listening socket keeps it open and replaces its backlog. The kernel may
    // still cap the value.
    if (boundPort == port) listen(fd, 1024);
  }
}

// ---- helpers -------------------------------------------------------------------------

Answer JsonAnswer(int status, const Json& body) {
  Answer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

// Takes JSON that is already written out, as the streaming writers produce it, and leaves the
// other fields at Answer's defaults.
Answer TextAnswer(std::string json) {
  Answer a;
  a.body = std::move(json);
  return a;
}

// Builds the error document used for refusals and missing records. The status appears in the body
// as well as in the answer, and detail is left out when empty.
Answer Problem(int status, std::string_view title, std::string_view detail) {
  Json j{{"type", fmt::format("https://httpstatuses.io/{}", status)}, {"title", title}, {"status", status}};
  if (!detail.empty()) j["detail"] = detail;
  return JsonAnswer(status, j);
}

// Accepts a decimal integer only when it fills the whole text. "12a", "+5", an empty text and a
// value beyond 64 bits give nullopt; "-3" parses, so callers check the range themselves.
std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Drops anything finer than a millisecond, so times compared with stored values must go through
// here too.
Millis ToMillis(const Time& t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.utc.time_since_epoch()).count();
}
std::optional<Millis> ToMillis(const std::optional<Time>& t) {
  if (!t) return std::nullopt;
  return ToMillis(*t);
}

const char* ShapesName(Shapes s) { return s == Shapes::kVendor ? "vendor" : "default"; }

// Matches the exact lower-case names that ShapesName returns.
std::optional<Shapes> ParseShapes(std::string_view text) {
  if (text == "default") return Shapes::kDefault;
  if (text == "vendor") return Shapes::kVendor;
  return std::nullopt;
}

const char* NextPageModeName(NextPageMode m) {
  switch (m) {
    case NextPageMode::kNumber:
      return "number";
    case NextPageMode::kNull:
      return "null";
    case NextPageMode::kAbsent:
      return "absent";
  }
  // Reached only by a value outside the enum; it then reads as "number".
  return "number";
}

std::optional<NextPageMode> ParseNextPageMode(std::string_view text) {
  if (text == "number") return NextPageMode::kNumber;
  if (text == "null") return NextPageMode::kNull;
  if (text == "absent") return NextPageMode::kAbsent;
  return std::nullopt;
}

// ---- life cycle ----------------------------------------------------------------------

namespace {
// Translates the options for the generator. With no range given, orders are spread over the year
// 2024.
Shop::Params ShopParams(const JtlSimOptions& o) {
  Shop::Params p;
  p.seed = o.seed;
  p.orders = o.orders;
  p.returnPercent = o.returnPercent;
  // With the same seed, a fixed default range keeps the generated shop independent of the day it
  // runs.
  p.from = ToMillis(o.from.value_or(FromCivil(2024, 1, 1, 0, 0, 0, 0, 0)));
  p.to = ToMillis(o.to.value_or(FromCivil(2024, 12, 31, 23, 59, 59, 0, 0)));
  return p;
}
}  // namespace

// The shop is built from opts and not from o, which has been moved from by then. That requires
// opts to be declared before shop in the class, since members are initialised in declaration
// order.
JtlSim::Impl::Impl(JtlSimOptions o) : opts(std::move(o)), shop(ShopParams(opts)) {
  switches.nextPage = opts.nextPage;
  resetShop();
}

// Rebuilds the maps from return id to list position and the merged parcels. Positions shift when a
// return is inserted, so this must run after each change to returns; the caller holds mu for
// writing or is the constructor.
void JtlSim::Impl::indexReturns() {
  returnIndex.clear();
  for (size_t i = 0; i < returns.size(); ++i) returnIndex[returns[i].id] = i;
  // A parcel's returns share its first return's date and follow it in the list,
  // so each joins the parcel begun before it.
  parcels.clear();
  parcelIndex.clear();
  for (const auto& r : returns) {
    auto at = r.parcel != 0 ? parcelIndex.find(r.parcel) : parcelIndex.end();
    if (at == parcelIndex.end()) {
      // A parcel is filed under its first return's id only. Later members get no key, so in the
      // vendor shapes asking for one of them by id finds nothing.
      parcelIndex[r.id] = parcels.size();
      parcels.push_back(r);
      continue;
    }
    Return& p = parcels[at->second];
    // For example, return 800001 of order 5 and return 800002 of order 7 with parcel 800001 become
    // one entry with id 800001, the lines of both and order id 0.
    p.lines.insert(p.lines.end(), r.lines.begin(), r.lines.end());
    if (p.salesOrderId != r.salesOrderId) p.salesOrderId = 0;  // spans orders: only the lines say which
  }
}

// Puts the shop back to its generated state and drops all edits. It takes no lock itself: Reset()
// holds mu, and the constructor runs before anything else can see the object.
void JtlSim::Impl::resetShop() {
  entries.clear();
  entries.reserve(size_t(shop.OrderCount()));
  // Entries hold just time, id and generator index; the full order is generated when asked for.
  // The list must be in creation order, because the createdSince filter searches it by halves.
  for (int64_t i = 0; i < shop.OrderCount(); ++i) entries.push_back({shop.CreatedAt(i), shop.OrderIdAt(i), i});
  overrides.clear();
  added.clear();
  deleted.clear();
  returns = shop.Returns();
  indexReturns();
  documents = shop.Documents();
  nextOrderId = shop.NextFreeOrderId();
  // Added orders continue the generator's index after the last built-in order, so none repeats the
  // index of an existing one.
  nextGenIndex = shop.OrderCount();
  nextReturnId = shop.NextFreeReturnId();
  nextDocumentId = shop.NextFreeDocumentId();
}

// Builds the state, binds, then starts the listening thread, and returns once the server reports
// that it is running. Failures return before the thread exists, so nothing has to be stopped.
Result<std::unique_ptr<JtlSim>> JtlSim::Start(JtlSimOptions options) {
  if (options.orders < 0) return Fail("jtl sim: the order count must not be negative");
  // The range check comes after construction because only then are the default times filled in;
  // giving just one end of the range can also put the two in the wrong order.
  auto impl = std::make_unique<Impl>(std::move(options));
  if (impl->shop.params().to < impl->shop.params().from)
    return Fail("jtl sim: the last creation time lies before the first");
  // The handler and the thread keep this raw pointer. It stays valid when the unique_ptr moves
  // into JtlSim, as the Impl itself does not move.
  Impl* p = impl.get();
  // A kept-alive connection occupies a pool thread while it is open, so at least four are kept
  // whatever the option says.
  const int threads = std::max(4, p->opts.threads);
  // The server takes ownership of the pool returned here and deletes it.
  p->server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  p->server.set_tcp_nodelay(true);
  p->server.set_keep_alive_max_count(1000000);
  p->server.set_keep_alive_timeout(5);
  // Request bodies are limited to 16 MiB.
  p->server.set_payload_max_length(16u << 20);
  // One handler for everything; the routing is ours. (A pre-routing handler would
  // run before the request body is read.)
  auto all = [p](const httplib::Request& req, httplib::Response& res) { p->handle(req, res); };
  // Every method goes to the same handler, so a wrong one reaches api() and gets its 405 there
  // instead of the library's own answer.
  p->server.Get(".*", all).Post(".*", all).Put(".*", all).Patch(".*", all).Delete(".*", all).Options(".*", all);
  // Port 0 lets the system choose a free port; a failed bind on either branch ends as a value that
  // is not positive.
  int port = p->opts.port == 0 ? p->server.bind_to_any_port(p->opts.host)
                               : (p->server.bind_to_port(p->opts.host, p->opts.port) ? p->opts.port : -1);
  if (port <= 0) return Fail(fmt::format("jtl sim: cannot listen on {}:{}", p->opts.host, p->opts.port));
  p->port = port;
  // Must follow the bind, because the socket is found by its port.
  WidenListenBacklog(port);
  p->thread = std::thread([p] { p->server.listen_after_bind(); });
  // listen_after_bind sets the running flag from its own thread.
  while (!p->server.is_running() && p->thread.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<JtlSim>(new JtlSim(std::move(impl)));
}

// The back pointer can be set only here, as the Impl is made before the JtlSim that owns it.
JtlSim::JtlSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

JtlSim::~JtlSim() { Stop(); }

// Wakes sleeping handlers first, then stops the server and its connections, and joins last, so
// that a long injected delay does not hold up the join. A second call, as from the destructor,
// finds the thread no longer joinable.
void JtlSim::Stop() {
  if (!impl_) return;
  {
    // The flag changes under stopMu so that a handler between testing it and going to sleep cannot
    // miss the wake-up.
    std::lock_guard lk(impl_->stopMu);
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  impl_->server.stop();
  if (impl_->port > 0) shutdownConnections(impl_->port);
  if (impl_->thread.joinable()) impl_->thread.join();
}

int JtlSim::Port() const { return impl_->port; }
std::string JtlSim::BaseURL() const { return fmt::format("http://127.0.0.1:{}/api/eazybusiness/", impl_->port); }
std::string JtlSim::ControlURL() const { return fmt::format("http://127.0.0.1:{}/_sim/", impl_->port); }

// Returns the patterns, which are also the keys to use for faults and counters.
std::vector<std::string> JtlSim::Routes() {
  std::vector<std::string> out;
  for (const auto& r : kRoutes) out.emplace_back(r.pattern);
  return out;
}

// Waits for d or until Stop() is called. Returns false when stopping; handle() ignores that and
// goes on to its answer at once.
bool JtlSim::Impl::sleepFor(std::chrono::milliseconds d) {
  if (d.count() <= 0) return !stopping;
  std::unique_lock lk(stopMu);
  // wait_for returns the predicate's value, true when stopping, hence the negation.
  return !stopCv.wait_for(lk, d, [this] { return stopping.load(); });
}

// ---- dispatch ----------------------------------------------------------------------

RouteMatch JtlSim::Impl::route(const httplib::Request& req, std::string_view rest) const {
  (void)req;
  const auto segs = Split(rest);
  // The first match wins, so table order matters: "v1/items/customfields" must stand before
  // "v1/items/{id}", which would otherwise take "customfields" as an id.
  for (const auto& def : kRoutes) {
    const auto pat = Split(def.pattern);
    if (pat.size() != segs.size()) continue;
    RouteMatch m;
    bool ok = true;
    for (size_t i = 0; i < pat.size() && ok; ++i) {
      // Any non-empty segment matches here, number or not. "v1/customers/abc" therefore finds its
      // route and becomes a 404 later, when the id fails to parse.
      if (pat[i] == "{id}") {
        if (segs[i].empty())
          ok = false;
        else
          m.params.emplace_back(httplib::detail::decode_url(std::string(segs[i]), false));
      } else {
        ok = EqualFold(pat[i], segs[i]);
      }
    }
    if (!ok) continue;
    m.name = std::string(def.pattern);
    m.method = def.method;
    m.masterDataV1 = def.masterDataV1;
    m.registration = def.registration;
    return m;
  }
  RouteMatch none;
  // An unmatched path still gets a name, so it can be counted and logged; api() turns it into a
  // 404.
  none.name = "unknown";
  return none;
}

// Picks the first fault that fits the request and uses up one of its turns. Route "*" fits any
// known route, and match is searched for in the raw target, query included.
std::optional<Fault> JtlSim::Impl::takeFault(const std::string& route, const std::string& target) {
  std::lock_guard lk(ctlMu);
  for (size_t i = 0; i < faults.size(); ++i) {
    FaultState& fs = faults[i];
    if (fs.fault.route != "*" && fs.fault.route != route) continue;
    if (!fs.fault.match.empty() && target.find(fs.fault.match) == std::string::npos) continue;
    // With skip 2 and count 1, two fitting requests pass, the third gets the fault and the fault
    // is gone. While one fault skips, a later one in the list may still apply to the same request.
    if (fs.skip > 0) {
      --fs.skip;
      continue;
    }
    // Copied before the erase below, which would leave fs dangling.
    Fault f = fs.fault;
    // A count of 0 or less is never used up; such a fault stays until the faults are cleared.
    if (fs.remaining > 0 && --fs.remaining == 0) faults.erase(faults.begin() + std::ptrdiff_t(i));
    return f;
  }
  return std::nullopt;
}

bool JtlSim::Impl::authorized(const httplib::Request& req) const {
  // With neither an API key nor a cloud token configured, every request is let in.
  if (opts.apiKey.empty() && opts.cloudToken.empty()) return true;
  const std::string auth = req.get_header_value("Authorization");
  if (auth.starts_with("Wawi ")) {
    const std::string key = auth.substr(5);
    if (!opts.apiKey.empty() && key == opts.apiKey) return true;
    std::lock_guard lk(ctlMu);
    // Keys handed out through registration work beside the configured one. Reset() forgets them.
    return issuedKeys.contains(key);
  }
  if (auth.starts_with("Bearer ") && !opts.cloudToken.empty() && auth.substr(7) == opts.cloudToken) {
    // When a tenant is configured, the token alone is not enough: the tenant header must match
    // too.
    return opts.tenantId.empty() || req.get_header_value("X-Tenant-ID") == opts.tenantId;
  }
  return false;
}

// Builds the log entry before taking ctlMu, so the lock is held just for the append and the
// trimming.
void JtlSim::Impl::record(const httplib::Request& req, const std::string& route, int status) {
  RequestRecord r;
  r.method = req.method;
  r.path = req.path;
  // The query is kept as sent, still percent-encoded.
  if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
  r.route = route;
  r.status = status;
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The HTTP library adds these itself to describe the connection; the client did not send them.
    if (name == "remote_addr" || name == "remote_port" || name == "local_addr" || name == "local_port") continue;
    // Names are stored in lower case so tests can look them up one way. Of a repeated header only
    // the last value is kept.
    r.headers[name] = v;
  }
  std::lock_guard lk(ctlMu);
  log.push_back(std::move(r));
  while (log.size() > kLogLimit) log.pop_front();
}

// Takes a request from path to response: count, pick a fault, wait, answer, log. Control requests
// skip all of these steps except the answer, so they neither disturb counters nor use up faults.
void JtlSim::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  Answer a;
  if (path == "/_sim" || path.starts_with("/_sim/")) {
    // Six is the length of "/_sim/": "/_sim/faults" passes on "faults", while "/_sim" and "/_sim/"
    // pass on an empty rest.
    a = control(req, path.size() > 6 ? path.substr(6) : std::string_view());
  } else {
    RouteMatch m;
    if (path.starts_with(kApiPrefix)) {
      m = route(req, path.substr(kApiPrefix.size()));
    } else {
      m.name = "unknown";
    }
    {
      std::lock_guard lk(ctlMu);
      // Counted before faults, delays and the key check, so refused and faulted requests count as
      // well.
      ++counters[m.name];
      // The key is the id as text, unparsed, so "7" and "007" are counted apart.
      if (!m.params.empty()) ++idCounters[m.name][m.params.front()];
    }
    // Unknown paths never use up a fault, not even one for "*".
    std::optional<Fault> fault = m.name == "unknown" ? std::nullopt : takeFault(m.name, req.target);
    std::chrono::milliseconds latency;
    {
      std::lock_guard lk(ctlMu);
      // Copied out so that ctlMu is free during the sleep; otherwise one delayed request would
      // block the others.
      latency = switches.latency;
    }
    sleepFor(latency);
    if (fault) sleepFor(fault->latency);
    if (fault && (fault->kind == FaultKind::kStuckPage || fault->kind == FaultKind::kEndlessPages)) {
      // The real answer is built first, with its key check and paging, and only then rewritten.
      a = BentPaging(api(req, m), fault->kind, vendor());
    } else if (fault && !(fault->kind == FaultKind::kStatus && fault->status == 0)) {
      // api() is not called here, so a fault hides even a missing key.
      a = FaultAnswer(*fault);
    } else {
      // Also reached by a status fault with status 0, which thereby only adds its latency.
      a = api(req, m);
    }
    // Logged once the answer is known, so a request still being delayed is counted but not yet in
    // the log.
    record(req, m.name, a.status);
  }
  res.status = a.status;
  for (auto& [k, v] : a.headers) res.set_header(k, v);
  res.set_content(std::move(a.body), a.contentType);
}

// ---- the API -------------------------------------------------------------------------

std::optional<Order> JtlSim::Impl::findOrderLocked(int64_t id) const {
  // Must come first: Delete() leaves an order's override and added entry in place, and the
  // generator still knows the built-in ids. The caller holds mu, shared or exclusive.
  if (deleted.contains(id)) return std::nullopt;
  if (auto it = overrides.find(id); it != overrides.end()) return it->second;
  // An added order has an id the generator did not assign, so its index and time come from the
  // stored entry.
  if (auto it = added.find(id); it != added.end()) return shop.Generate(it->second.genIndex, id, it->second.created);
  int64_t i = shop.IndexOfId(id);
  if (i < 0) return std::nullopt;
  return shop.Generate(i, id, shop.CreatedAt(i));
}

// Returns an order that can be edited, copying it into overrides on first use; later reads then
// see the edited copy. The caller must hold mu exclusively, as for any use of the pointer.
Order* JtlSim::Impl::mutableOrderLocked(int64_t id) {
  if (auto it = overrides.find(id); it != overrides.end()) return deleted.contains(id) ? nullptr : &it->second;
  auto o = findOrderLocked(id);
  if (!o) return nullptr;
  return &overrides.emplace(id, std::move(*o)).first->second;
}

// Produces the normal answer for a matched route. Checks run in a fixed order: unknown path,
// method, registration, key, licence, switched-off versions; then one branch per route.
Answer JtlSim::Impl::api(const httplib::Request& req, const RouteMatch& m) {
  if (m.name == "unknown") return Problem(404, "Not Found");
  if (req.method != m.method) {
    Answer a = Problem(405, "Method Not Allowed");
    a.headers.emplace_back("Allow", m.method);
    return a;
  }
  if (m.registration) return registration(req, m);
  if (!authorized(req)) return Problem(401, "Unauthorized");
  JtlSwitches sw;
  {
    std::lock_guard lk(ctlMu);
    // A copy taken once, so the request sees one set of switches throughout, and ctlMu is released
    // before mu is taken.
    sw = switches;
  }
  if (sw.licenseRequired) return Problem(402, "Payment Required", "no JTL-Wawi API licence is booked");
  if (m.masterDataV1 && sw.unversionedOnly) return Problem(sw.unversionedStatus, "Not Found");
  const bool utc = opts.utcTimes;
  const bool vendor = this->vendor();
  const std::string& n = m.name;
  // A missing or non-numeric id gives nullopt, which the branches below answer with 404 and not
  // 400.
  auto idParam = [&]() { return ParseInt(m.params.empty() ? "" : m.params[0]); };
  // Older builds wrap unpaged master-data lists in an "items" envelope; the
  // published API never does.
  auto list = [&](Json items) {
    return JsonAnswer(200, m.masterDataV1 || vendor ? items : Json{{"items", std::move(items)}});
  };

  if (n == "v1/salesOrders") {
    auto pg = ReadPaging(req, true, opts.maxPageSize);
    if (!pg) return pg.error();
    // Held until the answer is written out, because the callback below still reads entries and
    // overrides.
    std::shared_lock lk(mu);
    auto lo = entries.begin();
    if (pg->since) {
      lo = std::lower_bound(entries.begin(), entries.end(), *pg->since,
                            [](const Entry& e, Millis t) { return e.created < t; });
    }
    // The total covers just the orders from createdSince on, so page numbers count within the
    // filtered list.
    const int64_t total = entries.end() - lo;
    // Page 3 of size 100 starts at 200. A page past the end writes no items and is still a valid
    // answer.
    const int64_t first = (pg->page - 1) * pg->size;
    return TextAnswer(PageText(
        total, pg->page, pg->size, sw.nextPage,
        [&](JsonText& w) {
          for (int64_t k = first; k < total && k < first + pg->size; ++k) {
            const Entry& e = *(lo + k);
            // Deleted orders need no test here, as Delete() also takes them out of entries.
            auto ov = overrides.find(e.id);
            AppendOrder(w, ov != overrides.end() ? ov->second : shop.Generate(e.genIndex, e.id, e.created), utc);
          }
        },
        size_t(std::clamp<int64_t>(total - first, 0, pg->size)) * 1400, vendor));
  }
  if (n == "v1/salesOrders/{id}" || n == "v1/salesOrders/{id}/lineitems") {
    auto id = idParam();
    std::shared_lock lk(mu);
    auto o = id ? findOrderLocked(*id) : std::nullopt;
    if (!o) return Problem(404, "Not Found", "sales order not found");
    std::string out;
    JsonText w(out, vendor);
    if (n == "v1/salesOrders/{id}") {
      AppendOrder(w, *o, utc);
    } else {
      AppendLineItems(w, o->lines);
    }
    return TextAnswer(std::move(out));
  }
  if (n == "v1/returns") {
    auto pg = ReadPaging(req, true, opts.maxPageSize);
    if (!pg) return pg.error();
    std::shared_lock lk(mu);
    // The vendor shapes list merged parcels, the other shapes single returns; both lists are in
    // order of return date, as the search below needs.
    const auto& listed = vendor ? parcels : returns;
    auto lo = listed.begin();
    if (pg->since) {
      lo = std::lower_bound(listed.begin(), listed.end(), *pg->since,
                            [](const Return& r, Millis t) { return r.returnDate < t; });
    }
    const int64_t total = listed.end() - lo;
    const int64_t first = (pg->page - 1) * pg->size;
    return TextAnswer(PageText(
        total, pg->page, pg->size, sw.nextPage,
        [&](JsonText& w) {
          for (int64_t k = first; k < total && k < first + pg->size; ++k) AppendReturn(w, *(lo + k), utc);
        },
        0, vendor));
  }
  if (n == "v1/returns/{id}/lineitems") {
    auto id = idParam();
    std::shared_lock lk(mu);
    // Index and list must be chosen alike: a position in parcels means nothing in returns.
    const auto& index = vendor ? parcelIndex : returnIndex;
    auto at = id ? index.find(*id) : index.end();
    if (at == index.end()) return Problem(404, "Not Found", "return not found");
    std::string out;
    JsonText w(out, vendor);
    AppendReturnLines(w, (vendor ? parcels : returns)[at->second].lines);
    return TextAnswer(std::move(out));
  }
  if (n == "v1/accountingData") {
    std::shared_lock lk(mu);
    // Read under the lock and before the paging, since it sets the default page size. With 250
    // documents and no pageSize, the older shape answers one page of 250 and the vendor shape
    // three pages.
    const int64_t total = int64_t(documents.size());
    // The older shape answers every document at once unless asked for a page; the
    // published API pages like every other list.
    auto pg = ReadPaging(req, false, 0, vendor ? kDefaultPageSize : std::max<int64_t>(total, 1));
    if (!pg) return pg.error();
    const int64_t first = (pg->page - 1) * pg->size;
    return TextAnswer(PageText(
        total, pg->page, pg->size, sw.nextPage,
        [&](JsonText& w) {
          for (int64_t k = first; k < total && k < first + pg->size; ++k) AppendDocument(w, documents[size_t(k)], utc);
        },
        0, vendor));
  }
  // Both versions of a master-data route share one source; list() decides on the envelope.
  if (n == "v1/paymentMethods" || n == "paymentMethods") return list(PaymentMethodsJson(shop, vendor));
  if (n == "v1/shippingMethods" || n == "shippingMethods") return list(ShippingMethodsJson(shop, vendor));
  if (n == "v1/returnReasons" || n == "returnReasons") return list(ReturnReasonsJson(shop, vendor));
  if (n == "v1/customerGroups" || n == "customerGroups") return list(CustomerGroupsJson(shop));
  if (n == "v1/customerCategories" || n == "customerCategories") return list(CustomerCategoriesJson(shop));
  if (n == "v1/customers" || n == "customers") {
    auto pg = ReadPaging(req, false, opts.maxPageSize);
    if (!pg) return pg.error();
    const int64_t total = shop.CustomerCount();
    const int64_t first = (pg->page - 1) * pg->size;
    return TextAnswer(PageText(
        total, pg->page, pg->size, sw.nextPage,
        [&](JsonText& w) {
          // Goes from position to id to record, so each id CustomerIdAt gives must be one
          // FindCustomer knows.
          for (int64_t k = first; k < total && k < first + pg->size; ++k)
            AppendCustomer(w, *shop.FindCustomer(shop.CustomerIdAt(k)));
        },
        0, vendor));
  }
  if (n == "v1/customers/{id}") {
    auto id = idParam();
    auto c = id ? shop.FindCustomer(*id) : std::nullopt;
    if (!c) return Problem(404, "Not Found", "customer not found");
    std::string out;
    JsonText w(out, vendor);
    AppendCustomer(w, *c);
    return TextAnswer(std::move(out));
  }
  if (n == "v1/categories") {
    auto pg = ReadPaging(req, false, opts.maxPageSize);
    if (!pg) return pg.error();
    const auto& cats = shop.Categories();
    const int64_t total = int64_t(cats.size());
    const int64_t first = (pg->page - 1) * pg->size;
    return TextAnswer(PageText(
        total, pg->page, pg->size, sw.nextPage,
        [&](JsonText& w) {
          for (int64_t k = first; k < total && k < first + pg->size; ++k) AppendCategory(w, cats[size_t(k)]);
        },
        0, vendor));
  }
  // These lists are not paged and answer a bare array whichever shapes are in use.
  if (n == "v1/manufacturers") return JsonAnswer(200, ManufacturersJson(shop));
  if (n == "v1/productGroups") return JsonAnswer(200, ProductGroupsJson(shop));
  if (n == "v1/salesChannels") return JsonAnswer(200, SalesChannelsJson(shop));
  if (n == "v1/items/customfields") return JsonAnswer(200, CustomFieldDefinitionsJson(shop));
  if (n == "v1/items/{id}" || n == "v1/items/{id}/customfields") {
    auto id = idParam();
    const Article* a = id ? shop.FindArticle(*id) : nullptr;
    if (!a) return Problem(404, "Not Found", "item not found");
    return JsonAnswer(200, n == "v1/items/{id}" ? ArticleJson(*a) : ArticleCustomFieldsJson(*a));
  }
  // Reached by a pattern in the table that has no branch above, so a new route needs both.
  return Problem(404, "Not Found");
}

// ---- the C++ side of the control API -------------------------------------------------

JtlSwitches JtlSim::Switches() const {
  std::lock_guard lk(impl_->ctlMu);
  return impl_->switches;
}

// Replaces the whole set. To change one switch, read the current set, alter it and write it back.
void JtlSim::SetSwitches(const JtlSwitches& s) {
  std::lock_guard lk(impl_->ctlMu);
  impl_->switches = s;
}

void JtlSim::AddFault(Fault f) {
  std::lock_guard lk(impl_->ctlMu);
  // count becomes the number of turns left and counts down per fault; a negative skip is treated
  // as 0.
  Impl::FaultState fs{f, f.count, std::max(0, f.skip)};
  impl_->faults.push_back(std::move(fs));
}

std::vector<Fault> JtlSim::Faults() const {
  std::lock_guard lk(impl_->ctlMu);
  std::vector<Fault> out;
  for (const auto& fs : impl_->faults) {
    Fault f = fs.fault;
    // Reports what is left of count and skip, not the values the fault was added with.
    f.count = fs.remaining;
    f.skip = fs.skip;
    out.push_back(std::move(f));
  }
  return out;
}

void JtlSim::ClearFaults() {
  std::lock_guard lk(impl_->ctlMu);
  impl_->faults.clear();
}

std::map<std::string, int64_t> JtlSim::Counters() const {
  std::lock_guard lk(impl_->ctlMu);
  return impl_->counters;
}

// The route is a pattern such as "v1/salesOrders/{id}", not a path. An unused route reads as 0 and
// gets no entry.
int64_t JtlSim::Counter(const std::string& route) const {
  std::lock_guard lk(impl_->ctlMu);
  auto it = impl_->counters.find(route);
  return it == impl_->counters.end() ? 0 : it->second;
}

std::map<std::string, int64_t> JtlSim::CountersById(const std::string& route) const {
  std::lock_guard lk(impl_->ctlMu);
  auto it = impl_->idCounters.find(route);
  return it == impl_->idCounters.end() ? std::map<std::string, int64_t>{} : it->second;
}

// Finds requests that wrote the id in plain decimal form, because the counters are keyed by the
// text of the path.
int64_t JtlSim::CounterFor(const std::string& route, int64_t id) const {
  std::lock_guard lk(impl_->ctlMu);
  auto it = impl_->idCounters.find(route);
  if (it == impl_->idCounters.end()) return 0;
  auto n = it->second.find(std::to_string(id));
  return n == it->second.end() ? 0 : n->second;
}

void JtlSim::ResetCounters() {
  std::lock_guard lk(impl_->ctlMu);
  impl_->counters.clear();
  impl_->idCounters.clear();
}

std::vector<RequestRecord> JtlSim::Requests() const {
  std::lock_guard lk(impl_->ctlMu);
  return {impl_->log.begin(), impl_->log.end()};
}

void JtlSim::ClearRequests() {
  std::lock_guard lk(impl_->ctlMu);
  impl_->log.clear();
}

int64_t JtlSim::OrderCount() const {
  std::shared_lock lk(impl_->mu);
  // Added orders are included and deleted ones are not.
  return int64_t(impl_->entries.size());
}

std::vector<int64_t> JtlSim::OrderIds(std::optional<Time> since) const {
  std::shared_lock lk(impl_->mu);
  std::vector<int64_t> out;
  const auto s = ToMillis(since);
  for (const auto& e : impl_->entries)
    if (!s || e.created >= *s) out.push_back(e.id);
  return out;
}

// Generates each order anew to test it, so a rare trait or a high limit walks the whole shop while
// mu is held shared.
std::vector<int64_t> JtlSim::Impl::findOrders(const std::string& trait, size_t limit) const {
  std::shared_lock lk(mu);
  std::vector<int64_t> out;
  for (const auto& e : entries) {
    if (out.size() >= limit) break;
    auto ov = overrides.find(e.id);
    const Order o = ov != overrides.end() ? ov->second : shop.Generate(e.genIndex, e.id, e.created);
    if (HasTrait(o, trait)) out.push_back(e.id);
  }
  return out;
}

std::vector<int64_t> JtlSim::FindOrders(const std::string& trait, size_t limit) const {
  return impl_->findOrders(trait, limit);
}

// Uses the same writer and shapes as the HTTP route, so a test can compare a response with this
// text.
Result<std::string> JtlSim::OrderJSON(int64_t orderId) const {
  std::shared_lock lk(impl_->mu);
  auto o = impl_->findOrderLocked(orderId);
  if (!o) return Fail(fmt::format("order {} not found", orderId));
  std::string out;
  JsonText w(out, impl_->vendor());
  AppendOrder(w, *o, impl_->opts.utcTimes);
  return out;
}

Result<std::string> JtlSim::LineItemsJSON(int64_t orderId) const {
  std::shared_lock lk(impl_->mu);
  auto o = impl_->findOrderLocked(orderId);
  if (!o) return Fail(fmt::format("order {} not found", orderId));
  std::string out;
  JsonText w(out, impl_->vendor());
  AppendLineItems(w, o->lines);
  return out;
}

std::vector<int64_t> JtlSim::ReturnIds() const {
  std::shared_lock lk(impl_->mu);
  std::vector<int64_t> out;
  for (const auto& r : impl_->vendor() ? impl_->parcels : impl_->returns) out.push_back(r.id);
  return out;
}

std::vector<int64_t> JtlSim::ReturnsOf(int64_t orderId) const {
  std::shared_lock lk(impl_->mu);
  std::vector<int64_t> out;
  for (const auto& r : impl_->returns) {
    if (r.salesOrderId != orderId) continue;
    // The vendor shapes answer a parcel under its first return's id.
    const int64_t id = impl_->vendor() && r.parcel != 0 ? r.parcel : r.id;
    // Two returns of one order in the same parcel would give the same id twice, so repeats are
    // dropped.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::vector<int64_t> JtlSim::DocumentsOf(int64_t orderId) const {
  std::shared_lock lk(impl_->mu);
  std::vector<int64_t> out;
  for (const auto& d : impl_->documents)
    if (d.salesOrderId == orderId) out.push_back(d.documentId);
  return out;
}

// ---- mutations -----------------------------------------------------------------------

namespace {
Error NotFound(int64_t id) { return Error(fmt::format("order {} not found", id)); }
}  // namespace

// Sets the payment status and brings the fields that depend on it in line. Status 2 leaves nothing
// to pay, 1 half the total, and any other value the full total with no payment date.
Status JtlSim::Pay(int64_t orderId, int paymentStatus, std::optional<Time> at) {
  std::unique_lock lk(impl_->mu);
  Order* o = impl_->mutableOrderLocked(orderId);
  if (!o) return Fail(NotFound(orderId));
  o->paymentStatus = paymentStatus;
  if (paymentStatus == 1 || paymentStatus == 2) {
    // Without a time the payment is dated one hour after the order.
    o->dateOfPayment = at ? ToMillis(*at) : o->created + 3600 * 1000;
  } else {
    o->dateOfPayment.reset();
  }
  // Multiplying by 50 and dividing by 100 halves the amount and rounds it to cents: 25.50 leaves
  // 12.75.
  o->stillToPay = paymentStatus == 2   ? 0
                  : paymentStatus == 1 ? std::round(o->totalGrossAmount * 50) / 100
                                       : o->totalGrossAmount;
  // An order gets its invoice number once, when it is first fully paid; generator index 41 gives
  // RE-0000042. Later status changes leave the number alone.
  if (paymentStatus == 2 && o->billingNumber.empty()) o->billingNumber = fmt::format("RE-{:07d}", o->genIndex + 1);
  return {};
}

// Sets the delivery status and its dates. The numbers run the other way from Pay(): here 1 is
// complete and 2 is partial.
Status JtlSim::Ship(int64_t orderId, int deliveryStatus, std::optional<Time> shippedAt,
                    std::optional<Time> deliveredAt) {
  std::unique_lock lk(impl_->mu);
  Order* o = impl_->mutableOrderLocked(orderId);
  if (!o) return Fail(NotFound(orderId));
  o->deliveryCompleteStatus = deliveryStatus;
  if (deliveryStatus == 1 || deliveryStatus == 2) {
    o->shippingDate = shippedAt ? ToMillis(*shippedAt) : o->created + 24 * 3600 * 1000;
  } else {
    o->shippingDate.reset();
  }
  // Taken as given, whatever the status, so leaving it out clears an earlier delivery date.
  o->deliveredDate = ToMillis(deliveredAt);
  // A partial delivery rounds down: of 3 pieces 1 is delivered, and of a single piece none.
  for (auto& l : o->lines)
    l.quantityDelivered = deliveryStatus == 1 ? l.quantity : deliveryStatus == 2 ? std::floor(l.quantity / 2) : 0;
  return {};
}

Status JtlSim::Cancel(int64_t orderId) {
  std::unique_lock lk(impl_->mu);
  Order* o = impl_->mutableOrderLocked(orderId);
  if (!o) return Fail(NotFound(orderId));
  // A cancelled order keeps its place in the lists and its lines, unlike a deleted one.
  o->isCancelled = true;
  o->stillToPay = 0;
  return {};
}

Status JtlSim::Delete(int64_t orderId) {
  std::unique_lock lk(impl_->mu);
  auto& in = *impl_;
  // A second Delete() of the same order fails here, because deleted ids are no longer found.
  if (!in.findOrderLocked(orderId)) return Fail(NotFound(orderId));
  // Entries are sorted by time, not id, so the search is linear.
  auto it = std::find_if(in.entries.begin(), in.entries.end(), [&](const Impl::Entry& e) { return e.id == orderId; });
  if (it != in.entries.end()) in.entries.erase(it);
  // Removing the entry only takes the order off the lists; this set also hides it from lookups by
  // id. Its returns and documents stay.
  in.deleted.insert(orderId);
  return {};
}

// Changes the given fields of one line and then works out the order total again from all lines.
Status JtlSim::EditLine(int64_t orderId, int64_t lineId, const LineEdit& edit) {
  std::unique_lock lk(impl_->mu);
  Order* o = impl_->mutableOrderLocked(orderId);
  if (!o) return Fail(NotFound(orderId));
  auto it = std::find_if(o->lines.begin(), o->lines.end(), [&](const LineItem& l) { return l.id == lineId; });
  if (it == o->lines.end()) return Fail(fmt::format("order {} has no line {}", orderId, lineId));
  if (edit.sku) it->sku = *edit.sku;
  if (edit.name) it->name = *edit.name;
  if (edit.quantity) it->quantity = *edit.quantity;
  if (edit.salesPriceGross) it->salesPriceGross = *edit.salesPriceGross;
  if (edit.salesPriceNet) it->salesPriceNet = *edit.salesPriceNet;
  if (edit.discount) it->discount = *edit.discount;
  if (edit.type) it->type = *edit.type;
  double total = 0;
  for (const auto& l : o->lines) {
    // A line without a gross price gets it from net and tax. Net 10 at 19 percent is 11.90; two
    // pieces with 10 percent discount add 21.42.
    double gross = l.salesPriceGross != 0 ? l.salesPriceGross : l.salesPriceNet * (1 + l.taxRate / 100);
    total += l.quantity * gross * (1 - l.discount / 100);
  }
  o->totalGrossAmount = std::round(total * 100) / 100;
  return {};
}

namespace {
// Decides which lines are taken over when a return or credit note names none itself.
bool IsProductLine(const LineItem& l) {
  return l.type == 0 || l.type == 1 || l.type == 11 || (l.type >= 17 && l.type <= 20);
}
// Default distance in milliseconds from an order's creation to its return or credit note.
constexpr Millis kWeek = 7LL * 24 * 3600 * 1000;
}  // namespace

// Adds a return for the named lines, or for all product lines when none are named. The order
// itself is only read, and the new return is visible to requests once mu is released.
Result<int64_t> JtlSim::AddReturn(int64_t orderId, const NewReturn& what) {
  std::unique_lock lk(impl_->mu);
  auto& in = *impl_;
  auto o = in.findOrderLocked(orderId);
  if (!o) return Fail(NotFound(orderId));
  Return r;
  if (what.parcelOf) {
    // Looked up among single returns, so any member of a parcel may be named, not just its first.
    auto first = in.returnIndex.find(*what.parcelOf);
    if (first == in.returnIndex.end()) return Fail(fmt::format("no return {} to share a parcel with", *what.parcelOf));
    const Return& with = in.returns[first->second];
    // Members of a parcel must carry the same time, since a merged parcel has one date and sorts
    // by it.
    if (what.date && ToMillis(*what.date) != with.returnDate)
      return Fail(fmt::format("return {} was handed back at another time", with.id));
    // Leads back to the first return: naming 800002, which is itself in parcel 800001, also gives
    // 800001.
    r.parcel = with.parcel != 0 ? with.parcel : with.id;
    r.returnDate = with.returnDate;
  } else {
    r.returnDate = what.date ? ToMillis(*what.date) : o->created + kWeek;
  }
  r.id = in.nextReturnId++;
  r.salesOrderId = orderId;
  // Id 800123 becomes RMA-000123.
  r.number = fmt::format("RMA-{:06d}", r.id - 800000);
  // Numbers lines from 1 within the return: the second line of return 800123 gets 80012302. It
  // counts the lines already added, so it must be called before the push.
  auto nextLine = [&] { return r.id * 100 + int64_t(r.lines.size()) + 1; };
  if (what.lines.empty()) {
    for (const auto& l : o->lines)
      if (IsProductLine(l)) r.lines.push_back(Shop::ReturnLineFor(l, nextLine(), l.quantity, true, 0, ""));
  }
  for (const auto& ls : what.lines) {
    auto it = std::find_if(o->lines.begin(), o->lines.end(), [&](const LineItem& l) { return l.id == ls.lineItemId; });
    if (it == o->lines.end()) {
      // Gives the unused id back; mu is held exclusively, so nobody else can have taken one since.
      --in.nextReturnId;
      return Fail(fmt::format("order {} has no line {}", orderId, ls.lineItemId));
    }
    // A quantity of 0 stands for the full quantity of the order line.
    r.lines.push_back(Shop::ReturnLineFor(*it, nextLine(), ls.quantity != 0 ? ls.quantity : it->quantity, ls.credit,
                                          ls.returnReasonId, ls.comment));
  }
  // Keeps the list sorted by date and then id, which the createdSince search needs. A new return
  // has the highest id, so it lands behind the first return of its parcel, as indexReturns()
  // expects.
  auto pos = std::upper_bound(in.returns.begin(), in.returns.end(), r, [](const Return& a, const Return& b) {
    return a.returnDate != b.returnDate ? a.returnDate < b.returnDate : a.id < b.id;
  });
  const int64_t id = r.id;
  in.returns.insert(pos, std::move(r));
  // The insert moved later returns, so the stored positions are out of date until this runs.
  in.indexReturns();
  return id;
}

// Adds an accounting document, of whatever type is given, to an order. Order number, currency and
// lines are copied, so later edits to the order do not reach it.
Result<int64_t> JtlSim::AddCreditNote(int64_t orderId, const NewCreditNote& what) {
  std::unique_lock lk(impl_->mu);
  auto& in = *impl_;
  auto o = in.findOrderLocked(orderId);
  if (!o) return Fail(NotFound(orderId));
  AccountingDocument d;
  d.documentId = in.nextDocumentId++;
  static constexpr const char* kPrefix[] = {"RE", "GU", "RK", "ST", "ST", "ST"};
  // Type 1 with id 500042 gives GU-0000042; a type outside 0 to 5 uses the prefix DO.
  d.documentNumber =
      fmt::format("{}-{:07d}", what.type >= 0 && what.type <= 5 ? kPrefix[what.type] : "DO", d.documentId - 500000);
  d.documentDate = what.date ? ToMillis(*what.date) : o->created + kWeek;
  d.type = what.type;
  d.salesOrderId = orderId;
  d.salesOrderNumber = o->number;
  d.externalSalesOrderNumber = o->externalNumber;
  d.currencyIso = o->currencyIso;
  d.isCancelled = what.cancelled;
  int sort = 0;
  if (what.lines.empty()) {
    for (const auto& l : o->lines)
      if (IsProductLine(l)) d.lines.push_back(Shop::AccountingLineFor(l, l.quantity, ++sort));
  }
  for (const auto& ls : what.lines) {
    // Line id 0 means a free line, tied to no order line: it takes its name and gross price from
    // the request, 19 percent tax, and quantity 1 when none is given.
    if (ls.lineItemId == 0) {
      LineItem free;
      free.name = ls.name.empty() ? "Gutschrift" : ls.name;
      free.salesPriceGross = ls.gross;
      free.taxRate = 19;
      d.lines.push_back(Shop::AccountingLineFor(free, ls.quantity != 0 ? ls.quantity : 1, ++sort));
      continue;
    }
    auto it = std::find_if(o->lines.begin(), o->lines.end(), [&](const LineItem& l) { return l.id == ls.lineItemId; });
    if (it == o->lines.end()) {
      // As in AddReturn(), the id goes back when a line is not found, and nothing has been
      // inserted yet.
      --in.nextDocumentId;
      return Fail(fmt::format("order {} has no line {}", orderId, ls.lineItemId));
    }
    AccountingLine al = Shop::AccountingLineFor(*it, ls.quantity != 0 ? ls.quantity : it->quantity, ++sort);
    if (!ls.name.empty()) al.name = ls.name;
    d.lines.push_back(al);
  }
  // Sorted by date and then id so that pages keep a stable order. Documents have no position
  // index, so nothing needs rebuilding after the insert.
  auto pos = std::upper_bound(
      in.documents.begin(), in.documents.end(), d, [](const AccountingDocument& a, const AccountingDocument& b) {
        return a.documentDate != b.documentDate ? a.documentDate < b.documentDate : a.documentId < b.documentId;
      });
  const int64_t id = d.documentId;
  in.documents.insert(pos, std::move(d));
  return id;
}

// Adds count new orders, all with the same creation time, and returns their ids. A time in the
// past puts them in the middle of the list, which shifts the pages after them.
Result<std::vector<int64_t>> JtlSim::AddOrders(int count, std::optional<Time> createdAt) {
  if (count < 0) return Fail("the order count must not be negative");
  std::unique_lock lk(impl_->mu);
  auto& in = *impl_;
  Millis at;
  if (createdAt) {
    at = ToMillis(*createdAt);
  } else {
    at = in.entries.empty() ? in.shop.params().to : in.entries.back().created;
    // Rounds down to the full second and adds one: a newest order at 5.300 s gives 6.000 s, so new
    // orders come strictly after it.
    at = at / 1000 * 1000 + 1000;
  }
  std::vector<int64_t> ids;
  for (int k = 0; k < count; ++k) {
    Impl::Entry e{at, in.nextOrderId, in.nextGenIndex++};
    // Ids advance by 1 to 3, leaving gaps, but the step depends on seed and index, so a run can be
    // repeated exactly.
    in.nextOrderId += 1 + int64_t(Mix(in.opts.seed, uint64_t(e.genIndex)) % 3);
    auto pos =
        std::upper_bound(in.entries.begin(), in.entries.end(), e, [](const Impl::Entry& a, const Impl::Entry& b) {
          return a.created != b.created ? a.created < b.created : a.id < b.id;
        });
    in.entries.insert(pos, e);
    // Lets findOrderLocked() map the id back to its generator index and time.
    in.added.emplace(e.id, e);
    ids.push_back(e.id);
  }
  return ids;
}

// Restores the state after Start() while the server keeps its port and goes on running. The two
// locks are taken one after the other, so a request in between may see the new shop with the old
// switches.
void JtlSim::Reset() {
  {
    std::unique_lock lk(impl_->mu);
    impl_->resetShop();
  }
  std::lock_guard lk(impl_->ctlMu);
  impl_->switches = JtlSwitches{};
  // Plain defaults would lose the next-page mode chosen at start, so it is set again as in the
  // constructor.
  impl_->switches.nextPage = impl_->opts.nextPage;
  impl_->faults.clear();
  impl_->counters.clear();
  impl_->idCounters.clear();
  impl_->log.clear();
  impl_->regMode = RegistrationSwitches{};
  impl_->registrations.clear();
  impl_->issuedKeys.clear();
  impl_->regSerial = 0;
}

}  // namespace tandril::sim

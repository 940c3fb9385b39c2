/*
 * Runs the simulated order endpoints on an httplib server and keeps the state that tests set up
 * and inspect. Start() binds a port and runs the accept loop in its own thread; routed requests
 * enter handle(), which passes /_sim/ paths to control() and the others to api(). There a request
 * goes through hold, fault, method, token, content type and rules, in that order, before its
 * orders are stored. Server threads and public methods share this state under `mu`, while `stopMu`
 * and `stopCv` serve shutdown and interruptible delays.
 */
#include "sim/veltra_sim.h"

#include <fmt/format.h>

#include <algorithm>

#ifndef _WIN32
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#endif

#include "server_stop.h"
#include "veltra_sim_impl.h"

namespace tandril::sim {

namespace {

constexpr size_t kLogLimit = 2000;
constexpr std::string_view kPushPath = "/07.2025/orders/json";
constexpr std::string_view kValidatePath = "/07.2025/orders/validate";

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Only "true" in any letter case counts; an absent parameter, "1" or an empty value is false.
bool queryFlag(const httplib::Request& req, const char* key) {
  return req.has_param(key) && lower(req.get_param_value(key)) == "true";
}

}  // namespace

uint64_t VeltraBodyHash(std::string_view body) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : body) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// ---- lifecycle -------------------------------------------------------------------

Result<std::unique_ptr<VeltraSim>> VeltraSim::Start(VeltraSimOptions options) {
  // Impl lives on the heap, so the raw pointer captured by the handlers and the thread stays valid
  // when the unique_ptr moves into the VeltraSim below.
  auto impl = std::make_unique<Impl>(std::move(options));
  Impl* p = impl.get();
  // At least 4 threads, even when fewer are asked for: a held or delayed request occupies its
  // thread, and the control request that ends a hold needs another one.
  const int threads = std::max(4, p->opts.threads);
  p->server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  p->server.set_tcp_nodelay(true);
  p->server.set_keep_alive_max_count(1000000);
  p->server.set_keep_alive_timeout(30);
  p->server.set_payload_max_length(p->opts.payloadMaxBytes);
  // Routed handlers rather than a pre-routing one: only they see the request body.
  auto h = [p](const httplib::Request& req, httplib::Response& res) { p->handle(req, res); };
  p->server.Get(".*", h);
  p->server.Post(".*", h);
  p->server.Put(".*", h);
  p->server.Patch(".*", h);
  p->server.Delete(".*", h);
  int port = p->opts.port == 0 ? p->server.bind_to_any_port(p->opts.host)
                               : (p->server.bind_to_port(p->opts.host, p->opts.port) ? p->opts.port : -1);
  // Failing here is still simple: the accept thread has not been started, so dropping `impl`
  // leaves nothing to join.
  if (port <= 0) return Fail(fmt::format("veltra sim: cannot listen on {}:{}", p->opts.host, p->opts.port));
  p->port = port;
  p->thread = std::thread([p] { p->server.listen_after_bind(); });
  // Stop() must not run before the accept loop does, or it would miss it.
  for (int i = 0; i < 5000 && !p->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<VeltraSim>(new VeltraSim(std::move(impl)));
}

// control() reaches the public methods through `self`.
VeltraSim::VeltraSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

VeltraSim::~VeltraSim() { Stop(); }

void VeltraSim::Stop() {
  if (!impl_) return;
  {
    std::lock_guard lk(impl_->stopMu);
    // Once only: the port may belong to another server afterwards.
    if (impl_->stopping) return;
    // Set under stopMu so that a sleepFor() that has just tested the flag cannot miss the
    // notification that follows.
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  {
    // Held requests would keep their server threads, and so stop(), waiting.
    std::lock_guard lk(impl_->mu);
    impl_->releaseHoldLocked(false);
  }
  impl_->server.stop();
  if (impl_->port > 0) shutdownConnections(impl_->port);
  // Joining comes last because listen_after_bind() returns only once the server has been stopped.
  if (impl_->thread.joinable()) impl_->thread.join();
}

int VeltraSim::Port() const { return impl_->port; }
std::string VeltraSim::BaseURL() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string VeltraSim::ControlURL() const { return fmt::format("http://127.0.0.1:{}/_sim/", impl_->port); }

// Waits for d and returns true, or returns false as soon as Stop() is called. A zero or negative d
// does not wait and only reports whether the simulator is still running.
bool VeltraSim::Impl::sleepFor(std::chrono::milliseconds d) {
  if (d.count() <= 0) return !stopping;
  std::unique_lock lk(stopMu);
  return !stopCv.wait_for(lk, d, [this] { return stopping.load(); });
}

// ---- C++ control ---------------------------------------------------------------------

void VeltraSim::SetToken(std::string token) {
  // api() copies token and rules at the start of its checks, so a request already past that point
  // is still judged by the old ones.
  std::lock_guard lk(impl_->mu);
  impl_->token = std::move(token);
}

void VeltraSim::SetRules(std::vector<VeltraRule> rules) {
  std::lock_guard lk(impl_->mu);
  impl_->rules = std::move(rules);
}

void VeltraSim::AddRule(VeltraRule rule) {
  std::lock_guard lk(impl_->mu);
  impl_->rules.push_back(std::move(rule));
}

std::vector<VeltraRule> VeltraSim::Rules() const {
  std::lock_guard lk(impl_->mu);
  return impl_->rules;
}

void VeltraSim::SetRefusalStatuses(int partial, int allRefused) {
  std::lock_guard lk(impl_->mu);
  impl_->partialStatus = partial;
  impl_->allRefusedStatus = allRefused;
}

void VeltraSim::AddFault(VeltraFault fault) {
  std::lock_guard lk(impl_->mu);
  // A count of 0 must not be queued: takeFault() counts down only positive values, so it would
  // apply until cleared, like -1.
  if (fault.count == 0) return;
  // Read before the move, since the braces below are evaluated left to right and `fault` is moved
  // from first.
  int n = fault.count;
  impl_->faults.push_back({std::move(fault), n});
}

std::vector<VeltraFault> VeltraSim::Faults() const {
  std::lock_guard lk(impl_->mu);
  std::vector<VeltraFault> out;
  for (const auto& f : impl_->faults) {
    out.push_back(f.fault);
    // Reports what is left: a fault added with count 3 and used once shows 2, and an unlimited one
    // stays at -1.
    out.back().count = f.remaining;
  }
  return out;
}

void VeltraSim::ClearFaults() {
  std::lock_guard lk(impl_->mu);
  impl_->faults.clear();
}

std::optional<VeltraStoredOrder> VeltraSim::Order(const std::string& id) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->orders.find(id);
  if (it == impl_->orders.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> VeltraSim::OrderIds() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(impl_->mu);
    ids.reserve(impl_->orders.size());
    for (const auto& [id, _] : impl_->orders) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

size_t VeltraSim::OrderCount() const {
  std::lock_guard lk(impl_->mu);
  return impl_->orders.size();
}

void VeltraSim::ClearOrders() {
  std::lock_guard lk(impl_->mu);
  impl_->orders.clear();
}

VeltraCounts VeltraSim::Counts() const {
  std::lock_guard lk(impl_->mu);
  return impl_->counts;
}

std::vector<VeltraRequestRecord> VeltraSim::Requests() const {
  std::lock_guard lk(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

void VeltraSim::ClearRequests() {
  std::lock_guard lk(impl_->mu);
  // The request numbering goes on after this; only Reset() starts it again at 1.
  impl_->log.clear();
}

void VeltraSim::HoldPushes(int letThrough) {
  std::lock_guard lk(impl_->mu);
  // A repeated call keeps the current gate, so requests already waiting on it stay held and are
  // freed by the same release.
  if (!impl_->holdOn) {
    impl_->holdOn = true;
    impl_->holdGate = std::make_shared<Impl::HoldGate>();
  }
  impl_->holdLetThrough = std::max(0, letThrough);
}

int VeltraSim::HeldPushes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->holdWaiting;
}

VeltraSim::HoldState VeltraSim::Hold() const {
  std::lock_guard lk(impl_->mu);
  return {impl_->holdOn, impl_->holdWaiting, impl_->holdLetThrough};
}

int VeltraSim::ReleasePushes(bool answer) {
  std::lock_guard lk(impl_->mu);
  return impl_->releaseHoldLocked(answer);
}

// The caller must hold `mu`. Each waiter keeps its own reference to the gate, so the answer
// reaches it even if a new hold with a new gate starts before it wakes. The waiting count is
// cleared here on behalf of all waiters.
int VeltraSim::Impl::releaseHoldLocked(bool answer) {
  const int released = holdWaiting;
  if (holdGate) {
    holdGate->open = true;
    holdGate->answer = answer;
  }
  holdGate.reset();
  holdOn = false;
  holdLetThrough = 0;
  holdWaiting = 0;
  holdCv.notify_all();
  return released;
}

void VeltraSim::Reset() {
  std::lock_guard lk(impl_->mu);
  impl_->releaseHoldLocked(false);
  impl_->token = impl_->opts.token;
  impl_->rules.clear();
  impl_->partialStatus = 207;
  impl_->allRefusedStatus = 400;
  impl_->faults.clear();
  impl_->orders.clear();
  impl_->counts = {};
  impl_->log.clear();
  impl_->seq = 0;
}

// ---- serving -------------------------------------------------------------------------

std::optional<VeltraFault> VeltraSim::Impl::takeFault(const std::string& endpoint) {
  std::lock_guard lk(mu);
  for (size_t i = 0; i < faults.size(); ++i) {
    FaultState& fs = faults[i];
    if (fs.fault.endpoint != "*" && fs.fault.endpoint != endpoint) continue;
    // Copied before the erase below, which would leave `fs` dangling.
    VeltraFault f = fs.fault;
    // With count 2 the first match leaves 1 and the second reaches 0 and removes the fault. The
    // earliest added match wins, so a later fault for the same endpoint waits its turn.
    if (fs.remaining > 0 && --fs.remaining == 0) faults.erase(faults.begin() + std::ptrdiff_t(i));
    return f;
  }
  return std::nullopt;
}

// Returns true when the push may go on to be evaluated, false when it must be answered 503. After
// HoldPushes(2), two pushes pass and the third blocks here; the wait gives up `mu`, so other
// requests continue.
bool VeltraSim::Impl::passHold() {
  std::unique_lock lk(mu);
  if (!holdOn) return true;
  if (holdLetThrough > 0) {
    --holdLetThrough;
    return true;
  }
  std::shared_ptr<HoldGate> gate = holdGate;
  ++holdWaiting;
  ++counts.held;
  // Stop() opens the gate as well; `stopping` only covers a stop that raced ahead.
  holdCv.wait(lk, [&] { return gate->open || stopping; });
  // An opened gate means releaseHoldLocked() has already zeroed the count; only a waiter woken by
  // `stopping` alone takes itself off.
  if (!gate->open) --holdWaiting;
  return gate->open && gate->answer && !stopping;
}

void VeltraSim::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  vsim::Reply r;
  if (path == "/_sim" || path.starts_with("/_sim/")) {
    // "/_sim/orders" gives "orders"; "/_sim" and "/_sim/" both give an empty rest. Control
    // requests are neither counted nor logged.
    r = control(req, path.size() > 6 ? path.substr(6) : std::string_view());
  } else {
    VeltraRequestRecord rec;
    rec.method = req.method;
    rec.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
    rec.endpoint = path == kPushPath ? "push" : path == kValidatePath ? "validate" : "unknown";
    rec.contentType = req.get_header_value("Content-Type");
    rec.bodyBytes = req.body.size();
    rec.bodyHash = VeltraBodyHash(req.body);
    {
      std::lock_guard lk(mu);
      // Numbered on arrival but logged once answered, so a held push with seq 1 can stand after a
      // validation with seq 2.
      rec.seq = ++seq;
      if (rec.endpoint == "push") ++counts.pushRequests;
      if (rec.endpoint == "validate") ++counts.validateRequests;
    }
    r = api(req, rec.endpoint, rec);
    rec.status = r.status;
    std::lock_guard lk(mu);
    log.push_back(std::move(rec));
    while (log.size() > kLogLimit) log.pop_front();
  }
  res.status = r.status;
  for (auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(std::move(r.body), r.contentType);
}

vsim::Reply VeltraSim::Impl::api(const httplib::Request& req, const std::string& endpoint, VeltraRequestRecord& rec) {
  using vsim::Envelope;
  if (endpoint == "unknown") return Envelope(404, fmt::format("no route for {} {}", req.method, req.path));
  // Held requests wait before anything else: released without answer, they must
  // leave no trace but the 503, as if they had been lost on the way.
  if (endpoint == "push" && !passHold()) return Envelope(503, "released from the hold without an answer");

  // Faults come first: a failing gateway answers before anything checks the token.
  if (auto f = takeFault(endpoint)) {
    // No lock is held during the delay, so other requests go on.
    if (!sleepFor(f->latency)) return Envelope(503, "shutting down");
    // Status 0 falls through to normal handling after the delay, and such a request does not count
    // as faulted.
    if (f->status != 0) {
      vsim::Reply r = f->body.empty() ? Envelope(f->status, vsim::Reason(f->status)) : vsim::Reply{f->status, f->body};
      if (f->retryAfter >= 0) r.headers.emplace_back("Retry-After", std::to_string(f->retryAfter));
      std::lock_guard lk(mu);
      ++counts.faulted;
      return r;
    }
  }
  if (req.method != "POST") {
    vsim::Reply r = Envelope(405, "method not allowed");
    r.headers.emplace_back("Allow", "POST");
    return r;
  }

  std::string want;
  std::vector<VeltraRule> ruleSet;
  int partial, allRefused;
  {
    // One snapshot under the lock gives the request a consistent set of settings and lets scanning
    // and evaluation run without it.
    std::lock_guard lk(mu);
    want = token;
    ruleSet = rules;
    partial = partialStatus;
    allRefused = allRefusedStatus;
  }
  const std::string auth = req.get_header_value("Authorization");
  rec.authorized = want.empty() || auth == "Bearer " + want;
  if (!rec.authorized) {
    std::lock_guard lk(mu);
    ++counts.unauthorized;
    return Envelope(401, auth.starts_with("Bearer ") ? "invalid token" : "missing bearer token");
  }
  // A prefix test, so that "application/json; charset=utf-8" passes too.
  if (!lower(req.get_header_value("Content-Type")).starts_with("application/json"))
    return Envelope(415, "Content-Type must be application/json");

  std::vector<vsim::ScannedOrder> elems;
  std::string bad;
  // On this return rec.orders keeps its -1, which marks the body as not read as a list.
  if (!vsim::ScanOrders(req.body, elems, bad)) return Envelope(400, bad);
  rec.orders = static_cast<int>(elems.size());
  vsim::Evaluation ev = vsim::Evaluate(elems, ruleSet);
  const bool push = endpoint == "push";
  const size_t accepted = ev.successful.size();
  // Taken from all items rather than the failed list, because a kUnlisted refusal appears in
  // neither list.
  const size_t refused = ev.items.size() - accepted;

  int status = 200;
  // With the defaults, a push of 3 orders answers 207 when 1 is refused and 400 when all 3 are.
  // Validation answers 400 for any refusal, and an empty list gives 200.
  if (refused > 0) status = push ? (accepted > 0 ? partial : allRefused) : 400;

  if (push) {
    std::lock_guard lk(mu);
    counts.ordersReceived += static_cast<int64_t>(ev.items.size());
    counts.ordersAccepted += static_cast<int64_t>(accepted);
    counts.ordersRefused += static_cast<int64_t>(ev.items.size() - accepted);
    for (const auto& it : ev.items) {
      if (!it.accepted) continue;
      // An id accepted twice in one push adds 2 to `pushes`, and the later payload replaces the
      // earlier one.
      VeltraStoredOrder& o = orders[it.id];
      o.payload.assign(it.raw);
      ++o.pushes;
      o.lastSeq = rec.seq;
    }
  }

  vsim::Json body = vsim::Json::object();
  body["status"] = refused == 0 ? (push ? "success" : "valid") : accepted > 0 ? "partial" : "failed";
  body["successfulOrderIds"] = ev.successful;
  // The push endpoint lists refused ids only when asked to.
  if (!push || queryFlag(req, "failedOrderIds")) body["failedOrderIds"] = ev.failed;
  body["errors"] = std::move(ev.errors);
  return vsim::Reply{status, body.dump()};
}

}  // namespace tandril::sim

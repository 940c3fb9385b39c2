// Convergence of the built service, tested as a model: a seeded random sequence
// of changes in JTL-Wawi (new and late-dated orders, payments, shipments,
// returns, credit notes, cancellations, deletions), faults and refusals at Veltra
// (503, 429, a push held in flight while the service is killed, orders refused
// until the operator recovers them) and kills and restarts of the service.
//
// After every stop, each order marked as sent must be in Veltra or in the retry
// queue with the payload stored for it (at least once). Once the faults stop and
// the service has settled, Veltra must hold for every order what a fresh service
// sends for JTL-Wawi's current state, a deleted order cancelled, and nothing else
// (latest wins).
//
// TANDRIL_CONVERGENCE_SEED=N runs seed N instead of the fixed ones, and with
// TANDRIL_CONVERGENCE_SEEDS=K the K seeds from N (or from 1) on;
// TANDRIL_CONVERGENCE_STEPS=S makes each sequence S steps long;
// TANDRIL_CONVERGENCE_BINARY=path tests another build of tandril.
#include <signal.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "convergence_compare.h"
#include "convergence_log_watch.h"
#include "convergence_model.h"
#include "convergence_store.h"
#include "datadir/commands.h"
#include "datadir/layout.h"
#include "process.h"
#include "run_binary.h"
#include "support/temp_dir.h"

namespace tandril::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace convergence;
using nlohmann::json;

// Against the engine of 217b93a (before 6d0019c kept latest wins per order) these
// two sequences of 14 steps found each of its faults: 189 an older queued payload
// landing after a newer one, a deleted order's cancellation followed by an older
// payload, a refused cancellation dropped by the recovery, a refund of a finished
// order never sent; 165 late-dated orders never sent.
constexpr uint64_t kFixedSeeds[] = {189, 165};
constexpr uint64_t kDefaultSteps = 14;
// Every kind of order the simulated shop generates (positions 0–59 of each hundred).
constexpr int kShopOrders = 60;

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::vector<uint64_t> seeds() {
  if (!std::getenv("TANDRIL_CONVERGENCE_SEED") && !std::getenv("TANDRIL_CONVERGENCE_SEEDS"))
    return {std::begin(kFixedSeeds), std::end(kFixedSeeds)};
  const uint64_t first = envNumber("TANDRIL_CONVERGENCE_SEED", 1);
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < envNumber("TANDRIL_CONVERGENCE_SEEDS", 1); ++i) out.push_back(first + i);
  return out;
}

std::string tandrilBinary() {
  const char* other = std::getenv("TANDRIL_CONVERGENCE_BINARY");
  return other && *other ? other : TANDRIL_BINARY;
}

// RFC 3339 in UTC, `back` before now.
std::string timeAgo(std::chrono::seconds back) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(back.count());
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

struct Answer {
  int status = 0;
  json body;
};

// A control request to a simulator.
Answer send(const std::string& method, const std::string& url, const json& body = json::object()) {
  const auto hostStart = url.find("://") + 3;
  const auto pathStart = url.find('/', hostStart);
  httplib::Client c(url.substr(0, pathStart));
  const std::string path = url.substr(pathStart);
  httplib::Result r = method == "GET"      ? c.Get(path)
                      : method == "DELETE" ? c.Delete(path)
                                           : c.Post(path, body.dump(), "application/json");
  if (!r) return {};
  return {r->status, json::parse(r->body, nullptr, false)};
}

struct Sim {
  std::unique_ptr<Process> proc;
  std::string control;  // JtlSim's control API
  std::string jtl;      // JtlSim's API
  std::string veltra;   // VeltraSim, ending in '/'
};

// One tandril --service on a PROGRAMDATA of its own, with the tenant "shop".
struct Service {
  explicit Service(fs::path dir) : programData(std::move(dir)), log(programData / "Tandril" / "logs" / "tandril.log") {}
  fs::path tenant() const { return programData / "Tandril" / "tenants" / "shop"; }
  fs::path database() const { return tenant() / datadir::syncDatabaseFileName; }

  fs::path programData;
  LogWatch log;
  std::unique_ptr<Process> proc;
};

class ConvergenceE2E : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override { std::ofstream(root_ / "machine-id") << "e2e-machine-0123456789abcdef\n"; }

  void TearDown() override {
    for (Service* s : {&run_, &clean_}) s->proc.reset();
    for (Sim* s : {&shop_, &cleanSim_}) {
      if (!s->proc) continue;
      s->proc->Signal(SIGTERM);
      s->proc->Wait(10s);
    }
    std::cerr << "---- seed " << GetParam() << " (again: TANDRIL_CONVERGENCE_SEED=" << GetParam() << "), the steps:\n";
    for (const auto& line : journal_) std::cerr << line << "\n";
    if (!HasFailure()) return;
    std::cerr << "---- the end of the service's log\n";
    for (const auto& line : run_.log.Tail(60)) std::cerr << line << "\n";
  }

  std::vector<std::string> envOf(const Service& s) const {
    return {"PROGRAMDATA=" + s.programData.string(), "TANDRIL_MACHINE_ID_FILE=" + (root_ / "machine-id").string()};
  }

  void startSim(Sim& sim, const std::string& name, std::vector<std::string> args) {
    const fs::path ports = root_ / (name + ".ports");
    args.insert(args.end(), {"--jtl-api-key", "jk", "--veltra-token", "vt", "--ports-file", ports.string()});
    sim.proc = std::make_unique<Process>(TANDRIL_SIM_BINARY, args, std::vector<std::string>{},
                                         (root_ / (name + ".out")).string(), (root_ / (name + ".err")).string());
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(ports).empty(); }, 30s)) << ReadAll(root_ / (name + ".err"));
    auto j = json::parse(ReadAll(ports));
    sim.control = j["jtl"]["controlUrl"];
    sim.jtl = j["jtl"]["baseUrl"];
    sim.veltra = j["veltra"]["baseUrl"];
    if (!sim.veltra.ends_with("/")) sim.veltra += "/";
  }

  // The secret as config.yaml holds it; both services run on this machine's key.
  std::string protect(const Service& s, const std::string& secret) {
    if (auto it = protected_.find(secret); it != protected_.end()) return it->second;
    auto r = testing::RunBinary({"--protect"}, envOf(s), secret);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return protected_[secret] = r.out;
  }

  // Cycles run on start and when the test asks for one, never on the poll period.
  void writeConfig(const Service& s, const std::string& veltraURL) {
    fs::create_directories(s.programData / "Tandril");
    std::ofstream f(s.programData / "Tandril" / "config.yaml");
    f << "rateLimit:\n  jtlRequestsPerSecond: 0\n  jtlBurst: 10\n  veltraRequestsPerSecond: 0\n  veltraBurst: 10\n"
      << "logging:\n  level: debug\n  maxSizeMB: 500\n  directory: " << (s.programData / "Tandril" / "logs").string()
      << "\nupdate:\n  checkUrl: http://127.0.0.1:9/\n"
      << "tenants:\n  - id: shop\n    idPrefix: \"\"\n"
      << "    jtl:\n      authType: onpremise\n      baseUrl: " << shop_.jtl << "\n      apiKey: " << protect(s, "jk")
      << "\n      appId: e2e\n      appVersion: \"1.0\"\n"
      << "    veltra:\n      baseUrl: " << veltraURL << "\n      bearerToken: " << protect(s, "vt")
      << "\n      emailHashSalt: salt\n"
      << "    sync:\n      pollInterval: 1h\n      batchSize: 10\n      recheckWindowDays: 90\n"
      << "      fullHistoryOnFirstRun: true\n      lineItemConcurrency: 4\n      fullRecheckIntervalHours: 24\n";
  }

  // ---- the service

  void launch(Service& s) {
    s.proc =
        std::make_unique<Process>(tandrilBinary(), std::vector<std::string>{"--service"}, envOf(s),
                                  (s.programData / "service.out").string(), (s.programData / "service.err").string());
  }

  // Starts it and waits for the cycle it runs at once.
  void start(Service& s) {
    const size_t ends = s.log.CycleEnds();
    launch(s);
    awaitCycleEnd(s, ends);
  }

  void awaitCycleEnd(Service& s, size_t endsBefore) {
    bool ended = WaitFor([&] { return s.log.CycleEnds() > endsBefore || !s.proc->Running(); }, 120s);
    ASSERT_TRUE(s.proc->Running()) << "the service ended: " << ReadAll(s.programData / "service.err");
    ASSERT_TRUE(ended) << "no cycle ended within 120 s; status " << status(s).dump();
  }

  // A cycle asked for the way the tray asks: the sync-now trigger file.
  void cycle(Service& s) {
    const size_t ends = s.log.CycleEnds();
    ASSERT_TRUE(datadir::writeTrigger(s.tenant().string(), datadir::syncNowTriggerName));
    awaitCycleEnd(s, ends);
  }

  // SIGTERM: the service ends on its own, and at least once must hold.
  void stop(const std::string& when) {
    run_.proc->Signal(SIGTERM);
    EXPECT_EQ(run_.proc->Wait(60s), 0) << "stopping " << when;
    run_.proc.reset();
    checkAtLeastOnce(when);
  }

  void kill() {
    run_.proc->Signal(SIGKILL);
    EXPECT_EQ(run_.proc->Wait(10s), 128 + SIGKILL);
    run_.proc.reset();
  }

  json status(const Service& s) {
    auto text = ReadAll(s.tenant() / datadir::statusFileName);
    auto j = json::parse(text, nullptr, false);
    return j.is_object() ? j : json::object();
  }

  // A cycle of the tested service, started the way the step says.
  void cycleBy(const Step& s) {
    if (!s.restart) return cycle(run_);
    stop(step_ + " (restart)");
    start(run_);
  }

  // The operator's command, written as the tray writes it: the trigger poller
  // takes it, or the first cycle after a restart.
  void recover(bool restart) {
    if (restart) stop(step_ + " (restart)");
    const size_t ends = run_.log.CycleEnds();
    ASSERT_TRUE(datadir::writeCommand(run_.tenant().string(), datadir::CommandType::RecoverRefusedOrders));
    if (restart) launch(run_);
    awaitCycleEnd(run_, ends);
  }

  // Down until every queued entry is due; changes made meanwhile; up again.
  void timePasses(const std::vector<ShopChange>& changes, const std::string& when) {
    stop(when);
    auto moved = MakeQueueDue(run_.database());
    ASSERT_TRUE(moved) << moved.error();
    note(fmt::format("    {} queued entries made due", *moved));
    for (const auto& c : changes) ASSERT_NO_FATAL_FAILURE(change(c));
    start(run_);
  }

  // ---- Veltra

  std::vector<std::string> veltraIds(const std::string& veltra) {
    std::vector<std::string> ids;
    auto answer = send("GET", veltra + "_sim/orders");
    if (answer.status == 200)
      for (const auto& id : answer.body["ids"]) ids.push_back(id.get<std::string>());
    return ids;
  }
  json veltraPayload(const std::string& veltra, const std::string& id) {
    auto answer = send("GET", veltra + "_sim/orders/" + id);
    return answer.status == 200 ? answer.body : json();
  }
  void veltraControl(const std::string& method, const std::string& path, const json& body = json::object()) {
    auto answer = send(method, shop_.veltra + "_sim/" + path, body);
    ASSERT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body.dump();
  }
  int heldPushes() {
    auto answer = send("GET", shop_.veltra + "_sim/hold");
    return answer.body.is_object() ? answer.body.value("waiting", 0) : 0;
  }

  // ---- JTL-Wawi

  std::map<int64_t, OrderFacts> shopFacts() {
    std::map<int64_t, OrderFacts> facts;
    auto ids = [&](const std::string& query) {
      auto answer = send("GET", shop_.control + "orders?limit=100000&" + query);
      EXPECT_EQ(answer.status, 200) << query;
      return answer.status == 200 ? answer.body["ids"].get<std::vector<int64_t>>() : std::vector<int64_t>{};
    };
    for (int64_t id : ids("createdSince=2000-01-01")) facts[id] = {};
    for (int64_t id : ids("trait=paid")) facts[id].payment = 2;
    for (int64_t id : ids("trait=partiallyPaid")) facts[id].payment = 1;
    for (int64_t id : ids("trait=shipped")) facts[id].shipment = 1;
    for (int64_t id : ids("trait=partiallyShipped")) facts[id].shipment = 2;
    for (int64_t id : ids("trait=cancelled")) facts[id].cancelled = true;
    return facts;
  }

  void change(const ShopChange& c) {
    const std::string order = shop_.control + "orders/" + std::to_string(c.order);
    Answer answer;
    switch (c.kind) {
      case Change::NewOrders:
      case Change::LateOrder: {
        json body{{"count", c.count}};
        if (c.kind == Change::LateOrder) body["createdAt"] = timeAgo(24h * c.daysBack + 1h * c.hoursBack);
        answer = send("POST", shop_.control + "orders", body);
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        auto ids = answer.body["ids"].get<std::vector<int64_t>>();
        model_->Added(ids);
        for (int64_t id : ids) history_[std::to_string(id)].push_back(step_ + ": " + Describe(c));
        note(fmt::format("    {} → {}", Describe(c), fmt::join(ids, ", ")));
        return;
      }
      case Change::Pay:
      case Change::PayPart:
        answer = send("POST", order + "/pay", {{"paymentStatus", c.kind == Change::Pay ? 2 : 1}});
        break;
      case Change::Ship:
      case Change::ShipPart:
        answer = send("POST", order + "/ship", {{"deliveryCompleteStatus", c.kind == Change::Ship ? 1 : 2}});
        break;
      case Change::Deliver:
        answer = send("POST", order + "/ship",
                      {{"deliveryCompleteStatus", 1}, {"shippingDate", timeAgo(2h)}, {"deliveredDate", timeAgo(1h)}});
        break;
      case Change::Return:
        answer = send("POST", order + "/returns");
        break;
      case Change::CreditNote:
        answer = send("POST", order + "/creditnotes");
        break;
      case Change::Cancel:
        answer = send("POST", order + "/cancel");
        break;
      case Change::Delete:
        answer = send("DELETE", order);
        break;
    }
    ASSERT_EQ(answer.status, 200) << Describe(c) << ": " << answer.body.dump();
    history_[std::to_string(c.order)].push_back(step_ + ": " + Describe(c));
  }

  // ---- the checks

  // With the service stopped: every order marked as sent is in Veltra, or in the
  // retry queue, with the payload stored as last sent.
  void checkAtLeastOnce(const std::string& when) {
    auto sent = SentPayloads(run_.database());
    auto queued = QueuedPayloads(run_.database());
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(queued) << queued.error();
    int reported = 0;
    for (const auto& [id, payload] : *sent) {
      const json inVeltra = veltraPayload(shop_.veltra, id);
      if (inVeltra == payload) continue;
      const auto& waiting = (*queued)[id];
      if (std::find(waiting.begin(), waiting.end(), payload) != waiting.end()) continue;
      if (++reported > 5) break;
      ADD_FAILURE() << when << ": order " << id
                    << " is marked as sent, but neither Veltra nor the retry queue holds the payload stored for it"
                    << " (" << waiting.size() << " other payloads queued); Veltra | stored:\n  "
                    << fmt::format("{}", fmt::join(Differences(inVeltra, payload), "\n  ")) << "\n"
                    << historyOf(id);
    }
  }

  std::string historyOf(const std::string& id) {
    auto it = history_.find(id);
    if (it == history_.end()) return "  (not changed by the test)";
    return fmt::format("  changed in steps {}", fmt::join(it->second, "; "));
  }

  // A line of the journal, with the seconds since the test began.
  void note(const std::string& line) {
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - began_;
    journal_.push_back(fmt::format("{:6.1f}s {}", t.count(), line));
  }

  // ---- the sequence

  void perform(const Step& s) {
    switch (s.event) {
      case Event::Changes:
        for (const auto& c : s.changes) ASSERT_NO_FATAL_FAILURE(change(c));
        break;
      case Event::Cycle:
        cycleBy(s);
        break;
      case Event::KillIdle:
        kill();
        checkAtLeastOnce(step_ + " (killed between cycles)");
        start(run_);
        break;
      case Event::Outage:
      case Event::RateLimit: {
        for (const auto& c : s.changes) ASSERT_NO_FATAL_FAILURE(change(c));
        // The client tries a push five times: an outage outlasts them, two 429s do not.
        const bool outage = s.event == Event::Outage;
        ASSERT_NO_FATAL_FAILURE(veltraControl(
            "POST", "faults", {{"endpoint", "push"}, {"status", outage ? 503 : 429}, {"count", outage ? 5 : 2}}));
        cycleBy(s);
        veltraControl("DELETE", "faults");
        break;
      }
      case Event::KillHeld:
        killHeld(s);
        break;
      case Event::RefuseOn: {
        std::vector<std::string> ids;
        for (int64_t id : s.refuse) ids.push_back(std::to_string(id));
        ASSERT_NO_FATAL_FAILURE(veltraControl(
            "POST", "rules", {{"check", "always"}, {"orderIds", ids}, {"message", "refused by the convergence test"}}));
        for (const auto& c : s.changes) ASSERT_NO_FATAL_FAILURE(change(c));
        cycleBy(s);
        break;
      }
      case Event::RefuseOff:
        veltraControl("DELETE", "rules");
        break;
      case Event::TimePasses:
        timePasses(s.whileDown, step_ + " (down until the queue is due)");
        break;
      case Event::SetAside:
        setAside();
        break;
      case Event::Recover:
        recover(s.restart);
        break;
    }
  }

  void killHeld(const Step& s) {
    for (const auto& c : s.changes) ASSERT_NO_FATAL_FAILURE(change(c));
    if (s.restart) stop(step_ + " (restart)");
    ASSERT_NO_FATAL_FAILURE(veltraControl("POST", "hold", {{"letThrough", s.letThrough}}));
    const size_t ends = run_.log.CycleEnds();
    if (s.restart)
      launch(run_);
    else
      ASSERT_TRUE(datadir::writeTrigger(run_.tenant().string(), datadir::syncNowTriggerName));
    ASSERT_TRUE(WaitFor([&] { return heldPushes() >= 1 || run_.log.CycleEnds() > ends; }, 120s))
        << "neither a held push nor the end of the cycle";
    if (heldPushes() == 0) {
      // Nothing to send, or fewer pushes than let through.
      veltraControl("DELETE", "hold?answer=true");
      note("    no push reached the hold");
      for (const auto& c : s.whileDown) ASSERT_NO_FATAL_FAILURE(change(c));
      return;
    }
    kill();
    veltraControl("DELETE", std::string("hold?answer=") + (s.heldAnswered ? "true" : "false"));
    note("    killed with a push held");
    checkAtLeastOnce(step_ + " (killed with a push held)");
    for (const auto& c : s.whileDown) ASSERT_NO_FATAL_FAILURE(change(c));
    start(run_);
  }

  // While Veltra keeps refusing, every refused entry is tried until it runs out of
  // attempts and is set aside (what hours of back-off do), and pending entries of
  // failures on the way are sent.
  void setAside() {
    for (int round = 0; round < 10 && status(run_).value("errorCount", 0) > 0; ++round)
      ASSERT_NO_FATAL_FAILURE(timePasses({}, step_ + " (down while Veltra refuses)"));
    note(fmt::format("    {} set aside, {} pending", status(run_).value("givenUpCount", 0),
                     status(run_).value("errorCount", 0)));
  }

  // Faults off, refusals lifted; the queue drained (by the time it takes, or the
  // operator's recovery), then cycles until one after every change sends nothing.
  void settle() {
    veltraControl("DELETE", "faults");
    veltraControl("DELETE", "rules");
    veltraControl("DELETE", "hold?answer=true");
    note("settling");
    for (int round = 0; round < 20; ++round) {
      const json st = status(run_);
      if (st.value("givenUpCount", 0) > 0) {
        note(fmt::format("    {} set aside: recover refused orders", st.value("givenUpCount", 0)));
        ASSERT_NO_FATAL_FAILURE(recover(true));
        continue;
      }
      if (st.value("errorCount", 0) > 0) {
        note(fmt::format("    {} pending: down until the queue is due", st.value("errorCount", 0)));
        ASSERT_NO_FATAL_FAILURE(timePasses({}, "settling"));
        continue;
      }
      // A cycle that starts after every change: the first one after a restart.
      const size_t complete = run_.log.Count("sync cycle complete");
      stop("settling");
      ASSERT_NO_FATAL_FAILURE(start(run_));
      const json after = status(run_);
      const auto done = run_.log.Records("sync cycle complete");
      if (done.size() > complete && done.back().value("orders_synced", int64_t(-1)) == 0 &&
          after.value("status", "") == "idle" && after.value("errorCount", 0) == 0 &&
          after.value("givenUpCount", 0) == 0) {
        note(fmt::format("    settled after {} rounds", round + 1));
        return;
      }
    }
    FAIL() << "the service did not settle; status " << status(run_).dump();
  }

  // A fresh service on its own data directory, against the same shop and a Veltra of its own.
  void cleanRun(size_t orders) {
    ASSERT_NO_FATAL_FAILURE(startSim(cleanSim_, "clean", {"--orders", "1"}));
    writeConfig(clean_, cleanSim_.veltra);
    ASSERT_NO_FATAL_FAILURE(start(clean_));
    // Every order lies in the recent window of the import's first pass.
    for (int i = 0; i < 3 && veltraIds(cleanSim_.veltra).size() < orders; ++i) ASSERT_NO_FATAL_FAILURE(cycle(clean_));
    const json st = status(clean_);
    EXPECT_EQ(st.value("errorCount", -1), 0) << st.dump();
    EXPECT_EQ(st.value("givenUpCount", -1), 0) << st.dump();
    clean_.proc->Signal(SIGTERM);
    EXPECT_EQ(clean_.proc->Wait(60s), 0);
  }

  // Veltra of the run against Veltra of the clean run, order by order.
  void compare(const std::set<int64_t>& original) {
    const auto runIds = veltraIds(shop_.veltra), cleanIds = veltraIds(cleanSim_.veltra);
    const std::set<std::string> inRun(runIds.begin(), runIds.end()), inClean(cleanIds.begin(), cleanIds.end());
    std::set<std::string> live, deleted;
    for (const auto& [id, facts] : model_->Live()) live.insert(std::to_string(id));
    for (int64_t id : model_->Deleted()) deleted.insert(std::to_string(id));
    EXPECT_EQ(inClean, live) << "the clean run has not sent exactly JTL-Wawi's orders";

    std::vector<std::string> faults;
    for (const auto& id : inClean) {
      if (!inRun.contains(id)) {
        faults.push_back(fmt::format("order {} never reached Veltra\n{}", id, historyOf(id)));
        continue;
      }
      auto diff =
          Differences(Comparable(veltraPayload(shop_.veltra, id)), Comparable(veltraPayload(cleanSim_.veltra, id)));
      if (!diff.empty())
        faults.push_back(
            fmt::format("order {} differs (path: run | clean):\n  {}\n{}", id, fmt::join(diff, "\n  "), historyOf(id)));
    }
    for (const auto& id : inRun) {
      if (inClean.contains(id)) continue;
      if (!deleted.contains(id))
        faults.push_back(fmt::format("order {} is in Veltra but not in JTL-Wawi", id));
      else if (auto p = veltraPayload(shop_.veltra, id); !IsCancellation(p))
        faults.push_back(fmt::format("deleted order {} is not cancelled in Veltra: {}\n{}", id,
                                     Comparable(p).dump().substr(0, 300), historyOf(id)));
    }
    // An order of the shop was imported before the sequence began: its deletion must reach Veltra.
    for (int64_t id : model_->Deleted())
      if (original.contains(id) && !inRun.contains(std::to_string(id)))
        faults.push_back(fmt::format("deleted order {} was imported but is not in Veltra", id));
    if (faults.empty()) return;
    ADD_FAILURE() << faults.size() << " orders did not converge:\n" << fmt::format("{}", fmt::join(faults, "\n"));
  }

  testing::TempDir tmp_;
  fs::path root_{tmp_.Path()};
  Sim shop_, cleanSim_;
  Service run_{root_ / "run"}, clean_{root_ / "clean"};
  std::unique_ptr<Model> model_;
  std::map<std::string, std::string> protected_;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::string step_;                                         // the step being performed, for the notes
  std::vector<std::string> journal_;                         // every step and what came of it
  std::map<std::string, std::vector<std::string>> history_;  // order id -> the steps that changed it
};

TEST_P(ConvergenceE2E, VeltraEndsAtWhatACleanRunSendsForJtlsCurrentState) {
  const uint64_t seed = GetParam();
  const uint64_t steps = envNumber("TANDRIL_CONVERGENCE_STEPS", kDefaultSteps);
  // The shop's own seed too: each seed brings other orders of every kind, all inside the re-check window.
  ASSERT_NO_FATAL_FAILURE(startSim(shop_, "shop",
                                   {"--seed", std::to_string(seed), "--orders", std::to_string(kShopOrders), "--from",
                                    "now-80d", "--to", "now-1h"}));
  auto facts = shopFacts();
  ASSERT_EQ(facts.size(), size_t(kShopOrders));
  std::set<int64_t> original;
  for (const auto& [id, f] : facts) original.insert(id);
  model_ = std::make_unique<Model>(seed, std::move(facts));

  // The import's two passes: deletions are looked for only once it is complete.
  writeConfig(run_, shop_.veltra);
  ASSERT_NO_FATAL_FAILURE(start(run_));
  for (int i = 0; i < 3 && status(run_).value("importPhase", "") != "complete"; ++i) {
    stop("importing");
    ASSERT_NO_FATAL_FAILURE(start(run_));
  }
  ASSERT_EQ(status(run_).value("importPhase", ""), "complete") << status(run_).dump();
  ASSERT_EQ(veltraIds(shop_.veltra).size(), size_t(kShopOrders));
  note(fmt::format("imported {} orders", kShopOrders));

  for (uint64_t i = 1; i <= steps; ++i) {
    const Step s = model_->Next();
    step_ = std::to_string(i);
    note(fmt::format("{:>3}. {}", i, Describe(s)));
    ASSERT_NO_FATAL_FAILURE(perform(s));
  }
  step_ = "settle";
  ASSERT_NO_FATAL_FAILURE(settle());
  stop("after settling");

  ASSERT_NO_FATAL_FAILURE(cleanRun(model_->Live().size()));
  note("clean run done");
  compare(original);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConvergenceE2E, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tandril::e2e

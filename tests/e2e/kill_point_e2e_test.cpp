// SIGKILL while a push is in flight, one row per path that pushes: VeltraSim
// holds the push, the service is killed, the held push is dropped unanswered (a
// push lost on the way), and after a restart every order must reach Veltra with
// the content the service last stored for it.

// Rows name only the fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "store/payload_codec.h"

namespace tandril::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// What must hold once the restarted service has caught up.
struct Expectation {
  std::set<std::string> ids;  // orders Veltra must have
  // Further checks of single orders' payloads ("financialStatus" and the like).
  std::map<std::string, std::function<bool(const json&)>> content;
  // Orders whose stored payload need not be what Veltra has (sent in another
  // form than the one stored, or no longer stored).
  std::set<std::string> notStored;
};

class KillPointE2E;

// One row: the shop, the state reached before the hold, and what starts the push.
struct KillRow {
  std::string name;
  int orders = 30;
  std::string from = "now-30d", to = "now-1h";
  int batchSize = 50;
  // Runs with the simulators up and the configuration written; may start the
  // service and leave it running. Fills in the orders beyond the shop's.
  std::function<void(KillPointE2E&, Expectation&)> prepare;
  int letThrough = 0;  // pushes of the killed run that pass the hold
  // Starts the push that is held (the service runs, or is started here).
  std::function<void(KillPointE2E&)> push;
};

void PrintTo(const KillRow& row, std::ostream* os) { *os << row.name; }

class KillPointE2E : public ServiceE2E, public ::testing::WithParamInterface<KillRow> {
 public:
  // For the rows.
  using ServiceE2E::jtlControl;
  using ServiceE2E::startService;
  using ServiceE2E::status;
  using ServiceE2E::stopService;
  using ServiceE2E::triggerSync;
  using ServiceE2E::veltraOrder;
  using ServiceE2E::veltraOrders;
  using ServiceE2E::veltraURL;

  // The service's state after import, with nothing left to send: orders listed,
  // both import passes done, no cycle running, and no trigger waiting.
  void reachSteadyState(size_t orders) {
    startService();
    ASSERT_TRUE(WaitFor(
        [&] {
          auto st = status("shop");
          if (st.value("importPhase", "") == "complete" && st.value("status", "") == "idle") return true;
          // The second pass runs in the next cycle; the poll interval is an hour.
          if (!fs::exists(tenantDir("shop") / "sync_now.trigger") && st.value("status", "") != "syncing")
            triggerSync("shop");
          return false;
        },
        90s))
        << status("shop").dump();
    fs::remove(tenantDir("shop") / "sync_now.trigger");
    ASSERT_TRUE(WaitFor([&] { return status("shop").value("status", "") == "idle"; }, 30s));
    ASSERT_EQ(veltraOrders(), static_cast<int64_t>(orders));
  }

  std::vector<std::string> jtlOrderIds(const std::string& query = "") {
    std::vector<std::string> ids;
    // Kept in a variable: a range-for over a member of a temporary would dangle.
    auto answer = json::parse(HttpGet(jtlControl + "orders" + query), nullptr, false);
    if (answer.is_object())
      for (const auto& id : answer["ids"]) ids.push_back(std::to_string(id.get<int64_t>()));
    return ids;
  }
  // New (unpaid) orders, one second after the newest unless `createdAt` says when.
  std::vector<std::string> addJtlOrders(int count, const std::string& createdAt = "") {
    std::vector<std::string> ids;
    json body{{"count", count}};
    if (!createdAt.empty()) body["createdAt"] = createdAt;
    auto j = json::parse(HttpSend("POST", jtlControl + "orders", body.dump()), nullptr, false);
    if (j.is_object())
      for (const auto& id : j["ids"]) ids.push_back(std::to_string(id.get<int64_t>()));
    return ids;
  }

  void hold(int letThrough) { HttpSend("POST", veltraURL + "_sim/hold", json{{"letThrough", letThrough}}.dump()); }
  int heldPushes() {
    auto j = json::parse(HttpGet(veltraURL + "_sim/hold"), nullptr, false);
    return j.is_object() ? j.value("waiting", 0) : 0;
  }
  void releaseUnanswered() { HttpSend("DELETE", veltraURL + "_sim/hold?answer=false"); }

  // A command file as the tray writes it: whole, under its final name.
  void writeCommand(const std::string& type) {
    const fs::path dir = tenantDir("shop");
    fs::create_directories(dir);
    std::ofstream(dir / "command-1.json.tmp") << json{{"type", type}}.dump();
    fs::rename(dir / "command-1.json.tmp", dir / "command-1.json");
  }

  // Runs `sql` on the tenant's database (the service must not run).
  int execSQL(const std::string& sql) {
    sqlite3* db = nullptr;
    const std::string file = (tenantDir("shop") / "sync.db").string();
    int changes = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
      changes = sqlite3_changes(db);
    sqlite3_close(db);
    return changes;
  }

  // order id -> the payload the service stored as last sent.
  std::map<std::string, std::string> storedPayloads() {
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    const std::string file = (tenantDir("shop") / "sync.db").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT order_id, last_payload_json FROM order_hashes", -1, &st, nullptr) ==
          SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          auto text = [&](int col) {
            auto p = sqlite3_column_text(st, col);
            return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
          };
          // Stored packed; rows of older versions hold the text.
          const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 1));
          auto payload = store::UnpackPayload(p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, 1)))
                                                : std::string_view());
          out[text(0)] = payload.value_or(std::string());
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  // The expected orders Veltra lacks or holds in another form; empty when all arrived.
  std::vector<std::string> missing(const Expectation& exp) {
    std::set<std::string> have;
    for (const auto& id : veltraIds()) have.insert(id.get<std::string>());
    std::vector<std::string> out;
    for (const auto& id : exp.ids)
      if (!have.contains(id)) out.push_back(id);
    for (const auto& [id, ok] : exp.content)
      if (have.contains(id) && !ok(veltraOrder(id))) out.push_back(id + " (content)");
    return out;
  }
};

// RFC 3339 in UTC.
std::string daysAgo(int days) {
  const std::time_t t = std::time(nullptr) - std::time_t(days) * 86400;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

TEST_P(KillPointE2E, HeldPushKilledAndDroppedArrivesAfterRestart) {
  const KillRow& row = GetParam();
  startSim(row.orders, row.from, row.to);
  writeConfig({{"shop", ""}}, row.batchSize, "1h");
  Expectation exp;
  for (const auto& id : jtlOrderIds()) exp.ids.insert(id);
  if (row.prepare) row.prepare(*this, exp);
  if (HasFatalFailure()) return;

  hold(row.letThrough);
  row.push(*this);
  ASSERT_TRUE(WaitFor([&] { return heldPushes() >= 1; }, 60s)) << "no push reached the hold";
  service->Signal(SIGKILL);
  ASSERT_EQ(service->Wait(10s), 128 + SIGKILL);
  releaseUnanswered();

  startService();
  const bool arrived = WaitFor([&] { return missing(exp).empty(); }, 60s);
  EXPECT_TRUE(arrived) << "not arrived after the restart: " << joined(missing(exp));
  EXPECT_EQ(stopService(), 0);
  if (!arrived) return;

  // What the service believes it sent is what Veltra has.
  std::vector<std::string> differ;
  for (const auto& [id, payload] : storedPayloads()) {
    if (exp.notStored.contains(id) || payload.empty()) continue;
    if (json::parse(payload, nullptr, false) != veltraOrder(id)) differ.push_back(id);
  }
  EXPECT_TRUE(differ.empty()) << "stored payload differs from Veltra's: " << joined(differ);
}

// Orders added after the import, sent by the cycle's new-order pass.
void newOrdersAfterImport(KillPointE2E& t, Expectation& exp) {
  t.reachSteadyState(exp.ids.size());
  for (const auto& id : t.addJtlOrders(5)) exp.ids.insert(id);
}

const KillRow kRows[] = {
    {.name = "NewOrdersInSteadyState",
     .prepare = newOrdersAfterImport,
     .push = [](KillPointE2E& t) { t.triggerSync("shop"); }},
    {.name = "RecentImportPass", .push = [](KillPointE2E& t) { t.startService(); }},
    {.name = "BackfillPass",
     // About two thirds of the orders are older than the 90-day re-check window.
     .from = "now-300d",
     .prepare =
         [](KillPointE2E& t, Expectation&) {
           t.startService();
           ASSERT_TRUE(WaitFor(
               [&] {
                 auto st = t.status("shop");
                 return st.value("importPhase", "") == "backfill" && st.value("status", "") == "idle";
               },
               60s))
               << t.status("shop").dump();
           ASSERT_GT(t.veltraOrders(), 0);
           ASSERT_LT(t.veltraOrders(), 30);
         },
     .push = [](KillPointE2E& t) { t.triggerSync("shop"); }},
    {.name = "RecheckFoundAPayment",
     .prepare =
         [](KillPointE2E& t, Expectation& exp) {
           // A new order is unpaid (the shop's first orders may all be paid); one
           // from two days ago is not the newest, which the new-order pass lists again.
           auto added = t.addJtlOrders(1, daysAgo(2));
           ASSERT_EQ(added.size(), 1u);
           const std::string id = added[0];
           exp.ids.insert(id);
           t.reachSteadyState(exp.ids.size());
           ASSERT_EQ(t.veltraOrder(id).value("financialStatus", ""), "pending");
           HttpSend("POST", t.jtlControl + "orders/" + id + "/pay", "{}");
           exp.content[id] = [](const json& o) { return o.value("financialStatus", "") == "paid"; };
         },
     .push = [](KillPointE2E& t) { t.triggerSync("shop"); }},
    {.name = "CancellationOfADeletedOrder",
     .prepare =
         [](KillPointE2E& t, Expectation& exp) {
           t.reachSteadyState(exp.ids.size());
           auto plain = t.jtlOrderIds("?trait=plain&limit=1");
           ASSERT_EQ(plain.size(), 1u);
           const std::string id = plain[0];
           ASSERT_NE(t.veltraOrder(id).value("financialStatus", ""), "cancelled");
           HttpSend("DELETE", t.jtlControl + "orders/" + id);
           exp.content[id] = [](const json& o) {
             return o.value("financialStatus", "") == "cancelled" && o.value("shipmentStatus", "") == "cancelled";
           };
           exp.notStored.insert(id);
         },
     .push = [](KillPointE2E& t) { t.triggerSync("shop"); }},
    {.name = "RecoveryOfRefusedOrders",
     .prepare =
         [](KillPointE2E& t, Expectation& exp) {
           const std::vector<std::string> all(exp.ids.begin(), exp.ids.end());
           const json refused = {all[3], all[10], all[20]};
           HttpSend("POST", t.veltraURL + "_sim/rules", json{{"check", "always"}, {"orderIds", refused}}.dump());
           t.startService();
           ASSERT_TRUE(WaitFor(
               [&] {
                 auto st = t.status("shop");
                 return t.veltraOrders() == 27 && st.value("errorCount", 0) >= 1 && st.value("status", "") != "syncing";
               },
               60s))
               << t.status("shop").dump();
           ASSERT_EQ(t.stopService(), 0);
           // Three refusals set an entry aside; spending them would take minutes of back-off.
           ASSERT_GE(t.execSQL("UPDATE retry_queue SET attempts = max_attempts WHERE failure_kind = 'validation'"), 1);
           // The cause is fixed: Veltra takes the orders now.
           HttpSend("DELETE", t.veltraURL + "_sim/rules");
           // Recovered orders are sent as read afresh, not as stored.
           for (const auto& id : refused) exp.notStored.insert(id.get<std::string>());
         },
     .push =
         [](KillPointE2E& t) {
           t.writeCommand("recover_refused_orders");
           t.startService();
         }},
    {.name = "ReexportOfStoredPayloads",
     .prepare =
         [](KillPointE2E& t, Expectation& exp) {
           t.reachSteadyState(exp.ids.size());
           // Only the re-export can bring them back.
           HttpSend("DELETE", t.veltraURL + "_sim/orders");
         },
     .push = [](KillPointE2E& t) { t.writeCommand("reexport_all_local"); }},
    {.name = "BetweenTwoBatchesOfOnePush",
     .orders = 5,
     .batchSize = 10,
     // 30 new orders go out in one push of three batches; the first passes.
     .prepare =
         [](KillPointE2E& t, Expectation& exp) {
           t.reachSteadyState(exp.ids.size());
           for (const auto& id : t.addJtlOrders(30)) exp.ids.insert(id);
           ASSERT_EQ(exp.ids.size(), 35u);
         },
     .letThrough = 1,
     .push = [](KillPointE2E& t) { t.triggerSync("shop"); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, KillPointE2E, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<KillRow>& info) { return info.param.name; });

}  // namespace
}  // namespace tandril::e2e

// A stop of the service while a push is on its way must not lose an order. The
// database is copied as it stands at the moment a chosen push request leaves,
// which is what a killed service leaves behind; a new engine then starts on
// that copy, and every order must reach Veltra.
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

#include "engine_fixture.h"
#include "http/curl_transport.h"
#include "support/temp_dir.h"

namespace tandril::sync {
namespace {

using fixture::EngineFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Copies the committed database when the n-th push request leaves, and notes
// which orders Veltra held just before; the request itself then goes out.
class StopDuringPush : public http::Transport {
 public:
  StopDuringPush(fs::path db, fs::path copy, sim::VeltraSim& veltra)
      : db_(std::move(db)), copy_(std::move(copy)), veltra_(veltra) {}

  // The n-th push request from now on (1: the next one).
  void StopAt(int n) {
    std::lock_guard lk(mu_);
    at_ = seen_ + n;
  }
  bool Stopped() const {
    std::lock_guard lk(mu_);
    return stopped_;
  }
  std::set<std::string> DeliveredBefore() const {
    std::lock_guard lk(mu_);
    return delivered_;
  }
  // status.json as the tray would have read it at that moment.
  std::string StatusThen() const {
    std::lock_guard lk(mu_);
    return status_;
  }

  Result<http::Response> RoundTrip(const Context& ctx, const http::Request& req) override {
    if (req.url.find("/orders/json") != std::string::npos) {
      std::lock_guard lk(mu_);
      if (++seen_ == at_) copy();
    }
    return http::DefaultTransport()->RoundTrip(ctx, req);
  }

 private:
  void copy() {
    auto db = store::Open(db_.string());
    ASSERT_TRUE(db) << db.error().Message();
    auto done = (*db)->With(Context::Background(), [&](store::Conn& c) -> Status {
      auto r = c.Exec("VACUUM INTO ?", copy_.string());
      if (!r) return std::unexpected(r.error());
      return {};
    });
    ASSERT_TRUE(done) << done.error().Message();
    (void)(*db)->Close();
    auto ids = veltra_.OrderIds();
    delivered_ = {ids.begin(), ids.end()};
    status_ = fixture::ReadAll(db_.parent_path() / "status.json");
    stopped_ = true;
  }

  fs::path db_, copy_;
  sim::VeltraSim& veltra_;
  mutable std::mutex mu_;
  int seen_ = 0;
  int at_ = -1;
  bool stopped_ = false;
  std::set<std::string> delivered_;
  std::string status_;
};

class PushJournalTest : public EngineFixture {
 protected:
  // A shop of 30 orders inside the re-check window, pushed in batches of 10.
  void startShop(bool importDone = true) {
    auto now = FromSystem(std::chrono::system_clock::now());
    shopFrom = now.Add(-std::chrono::hours(24 * 40));
    shopTo = now.Add(-std::chrono::hours(24));
    startWithStop(importDone);
  }
  tandril::testing::TempDir copyTmp_;
  void startWithStop(bool importDone) {
    copyDir = copyTmp_.Path();
    // The transport needs the simulator, which start() creates: it is handed a
    // forwarding shell now and pointed at the simulator right after.
    auto shell = std::make_shared<forward>();
    veltraBase = shell;
    start(30, 10, "", importDone);
    stop = std::make_shared<StopDuringPush>(dir / "sync.db", copyDir / "sync.db", *veltraSim);
    shell->to = stop;
  }

  // The service dies at the copied moment: Veltra keeps what it had then, the
  // database is the copy, and a new engine starts on it.
  void killAndRestart() {
    ASSERT_TRUE(stop->Stopped()) << "the chosen push never happened";
    engine.reset();
    (void)handle->Close();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dir / (std::string("sync.db") + suffix));
    fs::copy_file(copyDir / "sync.db", dir / "sync.db");
    before = stop->DeliveredBefore();
    veltraSim->ClearOrders();
    restart();
    // What the restarted service does within a few minutes: cycles and retry ticks.
    for (int i = 0; i < 6; ++i) {
      engine->runCycle(ctx);
      makeRetriesDue();
      engine->retryTick(ctx);
    }
  }
  bool arrived(int64_t id) const { return before.contains(std::to_string(id)) || veltraSim->Order(std::to_string(id)); }
  std::vector<int64_t> missing(const std::vector<int64_t>& ids) const {
    std::vector<int64_t> out;
    for (int64_t id : ids)
      if (!arrived(id)) out.push_back(id);
    return out;
  }
  nlohmann::json payloadOf(int64_t id) {
    auto o = veltraSim->Order(std::to_string(id));
    return o ? nlohmann::json::parse(o->payload) : nlohmann::json();
  }

  struct forward : http::Transport {
    std::shared_ptr<http::Transport> to;
    Result<http::Response> RoundTrip(const Context& c, const http::Request& r) override { return to->RoundTrip(c, r); }
  };

  fs::path copyDir;
  std::shared_ptr<StopDuringPush> stop;
  std::set<std::string> before;
};

TEST_F(PushJournalTest, NewOrdersOfALaterBatchAreSentAfterTheRestart) {
  startShop();
  stop->StopAt(2);  // batch 1 accepted, batch 2 on its way, batch 3 not yet sent
  engine->runCycle(ctx);
  killAndRestart();
  EXPECT_EQ(missing(jtlSim->OrderIds()), std::vector<int64_t>{});
  EXPECT_EQ(queued(), 0);
  EXPECT_FALSE(watermark().empty()) << "once the batches went through, the watermark moves";
}

TEST_F(PushJournalTest, APageOfTheImportIsSentAfterTheRestart) {
  startShop(/*importDone=*/false);
  stop->StopAt(2);  // the recent pass pushes one page of 10 at a time
  engine->runCycle(ctx);
  killAndRestart();
  EXPECT_EQ(missing(jtlSim->OrderIds()), std::vector<int64_t>{});
}

TEST_F(PushJournalTest, AChangeFoundByTheRecheckIsSentAfterTheRestart) {
  startShop();
  engine->runCycle(ctx);
  auto unpaid = jtlSim->FindOrders("unpaid", 1);
  ASSERT_EQ(unpaid.size(), 1u);
  ASSERT_TRUE(jtlSim->Pay(unpaid[0]));
  stop->StopAt(1);
  engine->runCycle(ctx);
  killAndRestart();
  EXPECT_EQ(payloadOf(unpaid[0]).value("financialStatus", ""), "paid");
}

TEST_F(PushJournalTest, ACancellationIsSentAfterTheRestart) {
  startShop();
  engine->runCycle(ctx);
  const int64_t gone = jtlSim->OrderIds()[4];
  ASSERT_TRUE(jtlSim->Delete(gone));
  stop->StopAt(1);
  engine->runCycle(ctx);
  killAndRestart();
  EXPECT_EQ(payloadOf(gone).value("financialStatus", ""), "cancelled");
}

TEST_F(PushJournalTest, AFullReexportFinishesAfterTheRestart) {
  startShop();
  engine->runCycle(ctx);
  veltraSim->ClearOrders();
  stop->StopAt(2);
  ASSERT_TRUE(engine->reexportFullJTL(ctx));
  killAndRestart();
  EXPECT_EQ(missing(jtlSim->OrderIds()), std::vector<int64_t>{});
}

TEST_F(PushJournalTest, BatchesOnTheirWayAreNotCountedAsWaitingForARetry) {
  startShop();
  stop->StopAt(2);  // the status was written when Veltra took batch 1
  engine->runCycle(ctx);
  ASSERT_TRUE(stop->Stopped());
  auto then = nlohmann::json::parse(stop->StatusThen());
  EXPECT_EQ(then.value("status", ""), "syncing");
  EXPECT_EQ(then.value("errorCount", int64_t(-1)), 0) << then.dump();
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Idle);
  EXPECT_EQ(queued(), 0) << "every settled batch leaves the queue";
}

}  // namespace
}  // namespace tandril::sync

// The seeded model of what happens around the service in the convergence test:
// changes of the shop in JTL-Wawi, faults and refusals at Veltra, stops and
// kills of the service. It knows the shop's orders well enough to pick only
// changes that change something, and it prefers the orders it changed last, so
// that an order changes again while an older payload of it waits in the retry
// queue. The same seed and shop give the same steps.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tandril::e2e::convergence {

enum class Change {
  NewOrders,   // created now, after the newest order
  LateOrder,   // created now, dated days back: before the watermark, inside the re-check window
  Pay,         // paid in full
  PayPart,     // partly paid
  Ship,        // shipped in full
  ShipPart,    // partly shipped (half of each line)
  Deliver,     // shipped in full and delivered
  Return,      // every product line handed back and credited
  CreditNote,  // a credit note over every product line
  Cancel,      // the cancellation flag
  Delete,      // gone from JTL-Wawi
};

struct ShopChange {
  Change kind = Change::Pay;
  int64_t order = 0;  // the changed order; 0 for new ones
  int count = 1;      // NewOrders
  int daysBack = 0;   // LateOrder: dated this many days and hours before now
  int hoursBack = 0;
};

// Events that run a cycle start it either on the sync-now trigger, as the tray
// asks, or by a restart (SIGTERM, then start: the service cycles at once).
enum class Event {
  Changes,     // changes in JTL-Wawi between cycles
  Cycle,       // a cycle
  KillIdle,    // SIGKILL between cycles, then start again
  Outage,      // Veltra answers 503 to every attempt of a push, during a cycle
  RateLimit,   // Veltra answers 429 twice, during a cycle
  KillHeld,    // a push of a cycle held in flight, SIGKILL; Veltra took it or never saw it; changes while down; start
  RefuseOn,    // Veltra refuses some orders by id (207); one of them changes; a cycle
  RefuseOff,   // the cause of the refusal is fixed
  TimePasses,  // the service is down long enough for every queued entry to be due; changes while down
  SetAside,    // down again and again while Veltra keeps refusing, until the refused entries run out of attempts
  Recover,     // the operator's "recover refused orders" command, taken by a cycle
};

struct Step {
  Event event = Event::Cycle;
  bool restart = false;               // the cycle is started by a restart, not by the trigger
  std::vector<ShopChange> changes;    // before the step's cycle
  std::vector<ShopChange> whileDown;  // KillHeld, TimePasses: while the service is down
  int letThrough = 0;                 // KillHeld: pushes that pass the hold
  bool heldAnswered = false;          // KillHeld: Veltra took the held push before the kill
  std::vector<int64_t> refuse;
};

std::string Describe(const ShopChange& c);
std::string Describe(const Step& s);

// What the model knows of an order, as JTL-Wawi has it.
struct OrderFacts {
  int payment = 0;   // 0 unpaid, 1 partly paid, 2 paid
  int shipment = 0;  // 0 not shipped, 2 partly shipped, 1 shipped
  bool cancelled = false;
  bool returned = false;  // a return added by the model
  bool credited = false;  // a credit note added by the model
};

class Model {
 public:
  Model(uint64_t seed, std::map<int64_t, OrderFacts> shop);

  Step Next();
  // The orders JTL-Wawi created for the last NewOrders or LateOrder change.
  void Added(const std::vector<int64_t>& ids);

  const std::map<int64_t, OrderFacts>& Live() const { return live_; }
  const std::set<int64_t>& Deleted() const { return deleted_; }

 private:
  int below(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  bool applies(Change kind, const OrderFacts& f) const;
  std::optional<ShopChange> anyChange();
  std::optional<ShopChange> changeOf(int64_t order);
  int64_t pickOrder(Change kind);
  ShopChange apply(Change kind, int64_t order);
  void touched(int64_t order);

  std::mt19937_64 rng_;
  std::map<int64_t, OrderFacts> live_;
  std::set<int64_t> deleted_;
  std::deque<int64_t> recent_;  // the orders changed last, newest at the back
  bool refusing_ = false;
  bool unsent_ = false;  // changes since the last cycle
};

}  // namespace tandril::e2e::convergence

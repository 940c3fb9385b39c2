/*
 * Draws a random sequence of test steps while keeping its own picture of the shop's orders. Next
 * picks an event by weight and fills it with changes; each change to an existing order must be
 * allowed by that order's state and is applied to the picture at once, so later draws build on it.
 * New orders are only requested here: they become candidates once their ids come back through
 * Added. The list of recently changed orders steers both the changes and the refusals towards
 * orders likely to be in flight.
 */
#include "convergence_model.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>

namespace tandril::e2e::convergence {

namespace {

// One shape for both draws: kind holds a Change or an Event as an integer. A weight counts
// relative to the sum of the list it stands in and is not a percentage.
struct Weighted {
  int kind;
  int weight;
};

const char* nameOf(Change c) {
  switch (c) {
    case Change::NewOrders:
      return "new orders";
    case Change::LateOrder:
      return "late-dated order";
    case Change::Pay:
      return "pay";
    case Change::PayPart:
      return "pay in part";
    case Change::Ship:
      return "ship";
    case Change::ShipPart:
      return "ship in part";
    case Change::Deliver:
      return "deliver";
    case Change::Return:
      return "return";
    case Change::CreditNote:
      return "credit note";
    case Change::Cancel:
      return "cancel";
    case Change::Delete:
      return "delete";
  }
  return "?";
}

const char* nameOf(Event e) {
  switch (e) {
    case Event::Changes:
      return "changes";
    case Event::Cycle:
      return "cycle";
    case Event::KillIdle:
      return "kill between cycles";
    case Event::Outage:
      return "cycle during a Veltra outage (503)";
    case Event::RateLimit:
      return "cycle with Veltra answering 429 twice";
    case Event::KillHeld:
      return "kill with a push held in flight";
    case Event::RefuseOn:
      return "Veltra refuses";
    case Event::RefuseOff:
      return "refusal lifted";
    case Event::TimePasses:
      return "down until every queued entry is due";
    case Event::SetAside:
      return "down for hours while Veltra keeps refusing";
    case Event::Recover:
      return "recover refused orders";
  }
  return "?";
}

// Changes of one order, by how often the model makes them.
constexpr Weighted orderChanges[] = {
    {int(Change::Pay), 8},        {int(Change::PayPart), 3}, {int(Change::Ship), 6},
    {int(Change::ShipPart), 4},   {int(Change::Deliver), 5}, {int(Change::Return), 8},
    {int(Change::CreditNote), 6}, {int(Change::Cancel), 4},  {int(Change::Delete), 6},
};

}  // namespace

std::string Describe(const ShopChange& c) {
  switch (c.kind) {
    case Change::NewOrders:
      return fmt::format("{} ×{}", nameOf(c.kind), c.count);
    case Change::LateOrder:
      return fmt::format("{} ({} d {} h back)", nameOf(c.kind), c.daysBack, c.hoursBack);
    default:
      return fmt::format("{} {}", nameOf(c.kind), c.order);
  }
}

std::string Describe(const Step& s) {
  std::string text = nameOf(s.event);
  switch (s.event) {
    case Event::Cycle:
    case Event::Outage:
    case Event::RateLimit:
    case Event::KillHeld:
    case Event::RefuseOn:
    case Event::Recover:
      // Next draws restart for every event, so the text shows it just for the events listed here.
      text += s.restart ? " [restart]" : " [trigger]";
      break;
    default:
      break;
  }
  if (s.event == Event::KillHeld)
    text += fmt::format(" (letThrough {}, Veltra {} it)", s.letThrough, s.heldAnswered ? "took" : "never saw");
  if (!s.refuse.empty()) text += fmt::format(" {}", fmt::join(s.refuse, ", "));
  auto list = [](const std::vector<ShopChange>& changes) {
    std::vector<std::string> parts;
    for (const auto& c : changes) parts.push_back(Describe(c));
    return fmt::format("{}", fmt::join(parts, "; "));
  };
  if (!s.changes.empty()) text += ": " + list(s.changes);
  if (!s.whileDown.empty()) text += "; while down: " + list(s.whileDown);
  return text;
}

// Orders present at the start are live but not recent; they enter recent_ with their first change.
Model::Model(uint64_t seed, std::map<int64_t, OrderFacts> shop) : rng_(seed), live_(std::move(shop)) {}

// What JTL-Wawi lets happen to an order. A cancelled order takes no payment or
// shipment; an order shipped in full is not cancelled any more (a return and a
// credit note undo it), and delivering it again would change only its dates.
bool Model::applies(Change kind, const OrderFacts& f) const {
  switch (kind) {
    case Change::Pay:
      // The two scales differ: payment is 1 in part and 2 in full, shipment is 1 in full and 2 in
      // part. An order with payment 1 can still be paid, but not paid in part again.
      return f.payment != 2 && !f.cancelled;
    case Change::PayPart:
      return f.payment == 0 && !f.cancelled;
    case Change::Ship:
    case Change::Deliver:
      return f.shipment != 1 && !f.cancelled;
    case Change::ShipPart:
      return f.shipment == 0 && !f.cancelled;
    case Change::Return:
      return !f.returned;
    case Change::CreditNote:
      return !f.credited;
    case Change::Cancel:
      // A shipment of 2 is partial, so such an order can still be cancelled.
      return !f.cancelled && f.shipment != 1;
    case Change::Delete:
      return true;
    case Change::NewOrders:
    case Change::LateOrder:
      return false;
  }
  return false;
}

// Erasing first keeps an order in the list once, newest at the back. With 1 2 3 4 5 6, touching 3
// gives 1 2 4 5 6 3, and touching 7 then drops 1.
void Model::touched(int64_t order) {
  std::erase(recent_, order);
  recent_.push_back(order);
  if (recent_.size() > 6) recent_.pop_front();
}

// Does not check whether the change is allowed; callers settle that beforehand. The order must be
// live, or at() throws.
ShopChange Model::apply(Change kind, int64_t order) {
  ShopChange c{.kind = kind, .order = order};
  OrderFacts& f = live_.at(order);
  switch (kind) {
    case Change::Pay:
      f.payment = 2;
      break;
    case Change::PayPart:
      f.payment = 1;
      break;
    case Change::Ship:
      f.shipment = 1;
      break;
    case Change::ShipPart:
      f.shipment = 2;
      break;
    case Change::Deliver:
      f.shipment = 1;
      break;
    case Change::Return:
      f.returned = true;
      break;
    case Change::CreditNote:
      f.credited = true;
      break;
    case Change::Cancel:
      f.cancelled = true;
      break;
    case Change::Delete:
      live_.erase(order);
      deleted_.insert(order);
      std::erase(recent_, order);
      // Returns before touched: a deleted order back in recent_ would make live_.at throw in
      // pickOrder. The reference f is also dangling after the erase.
      return c;
    case Change::NewOrders:
    case Change::LateOrder:
      break;
  }
  touched(order);
  return c;
}

// Returns 0 when no live order allows the change. pickFrom needs a list that is not empty, hence
// the checks before each use.
int64_t Model::pickOrder(Change kind) {
  auto pickFrom = [&](const std::vector<int64_t>& ids) { return ids[below(static_cast<int>(ids.size()))]; };
  std::vector<int64_t> recent, settled, all;
  for (int64_t id : recent_)
    if (applies(kind, live_.at(id))) recent.push_back(id);
  for (const auto& [id, f] : live_) {
    if (!applies(kind, f)) continue;
    all.push_back(id);
    if (f.payment == 2 && f.shipment == 1) settled.push_back(id);
  }
  // An order changed a moment ago may still wait in the retry queue with its older payload.
  if (!recent.empty() && chance(50)) return pickFrom(recent);
  // Refunds of orders that are paid and shipped in full already: finished orders.
  if ((kind == Change::Return || kind == Change::CreditNote) && !settled.empty() && chance(50))
    return pickFrom(settled);
  return all.empty() ? 0 : pickFrom(all);
}

std::optional<ShopChange> Model::anyChange() {
  // These two need no existing order, so the draw has a total of at least 10 even when the shop is
  // empty.
  std::vector<Weighted> able{{int(Change::NewOrders), 6}, {int(Change::LateOrder), 4}};
  for (const auto& w : orderChanges) {
    bool any =
        std::any_of(live_.begin(), live_.end(), [&](const auto& o) { return applies(Change(w.kind), o.second); });
    if (any) able.push_back(w);
  }
  int total = 0;
  for (const auto& w : able) total += w.weight;
  // Walks the list, taking off each weight until the draw falls inside one. In an empty shop the
  // weights are 6 and 4: a draw of 7 is not below 6 and becomes 1, which is below 4, so a late
  // order is chosen.
  int at = below(total);
  Change kind = Change::NewOrders;
  for (const auto& w : able) {
    if (at < w.weight) {
      kind = Change(w.kind);
      break;
    }
    at -= w.weight;
  }
  // Nothing is entered in live_ for a new order, so later changes in the same step cannot pick it.
  if (kind == Change::NewOrders) return ShopChange{.kind = kind, .count = 1 + below(3)};
  if (kind == Change::LateOrder)
    return ShopChange{.kind = kind, .count = 1, .daysBack = 1 + below(30), .hoursBack = below(24)};
  const int64_t order = pickOrder(kind);
  if (order == 0) return std::nullopt;
  return apply(kind, order);
}

// The same weighted draw, limited to the changes this one order allows. An order that is not live
// gives nothing; a live one can at least be deleted.
std::optional<ShopChange> Model::changeOf(int64_t order) {
  auto it = live_.find(order);
  if (it == live_.end()) return std::nullopt;
  std::vector<Weighted> able;
  int total = 0;
  for (const auto& w : orderChanges) {
    if (!applies(Change(w.kind), it->second)) continue;
    able.push_back(w);
    total += w.weight;
  }
  if (able.empty()) return std::nullopt;
  int at = below(total);
  for (const auto& w : able) {
    if (at < w.weight) return apply(Change(w.kind), order);
    at -= w.weight;
  }
  return std::nullopt;
}

void Model::Added(const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    // emplace leaves the facts of an id already known as they are, though the order still moves to
    // the back of the recent list.
    live_.emplace(id, OrderFacts{});
    touched(id);
  }
}

Step Model::Next() {
  std::vector<Weighted> events{
      {int(Event::Changes), 30},  {int(Event::Cycle), 18},   {int(Event::KillIdle), 3},   {int(Event::Outage), 9},
      {int(Event::RateLimit), 3}, {int(Event::KillHeld), 9}, {int(Event::TimePasses), 8}, {int(Event::Recover), 3},
  };
  // Starting a refusal and ending one are never offered together, so refusals do not overlap. The
  // base weights sum to 83, making the total 93 while refusing and 89 otherwise.
  if (refusing_) {
    events.push_back({int(Event::RefuseOff), 6});
    events.push_back({int(Event::SetAside), 4});
  } else {
    events.push_back({int(Event::RefuseOn), 6});
  }
  int total = 0;
  for (const auto& w : events) total += w.weight;
  int at = below(total);
  Step s;
  for (const auto& w : events) {
    if (at < w.weight) {
      s.event = Event(w.kind);
      break;
    }
    at -= w.weight;
  }

  // A restart costs a second or two, the trigger up to its poll period of 5 s.
  s.restart = chance(70);
  // Each change is applied as it is drawn, so the second one sees the first: an order just paid in
  // full is not paid again.
  auto addChanges = [&](std::vector<ShopChange>& to, int n) {
    for (int i = 0; i < n; ++i)
      if (auto c = anyChange()) to.push_back(*c);
  };
  // A fault or a kill must meet a push: something changed since the last cycle.
  auto somethingToSend = [&] {
    if (!unsent_) addChanges(s.changes, 1 + below(2));
  };
  switch (s.event) {
    case Event::Changes:
      addChanges(s.changes, 1 + below(3));
      break;
    case Event::Outage:
    case Event::RateLimit:
      somethingToSend();
      break;
    case Event::KillHeld:
      somethingToSend();
      s.letThrough = chance(20) ? 1 : 0;
      s.heldAnswered = chance(50);
      // Drawn after the step's other changes, so these start from the state those left behind.
      if (chance(60)) addChanges(s.whileDown, 1 + below(2));
      break;
    case Event::TimePasses:
      if (chance(30)) addChanges(s.whileDown, 1);
      break;
    // The pool is a copy, so taking orders out of it leaves recent_ intact. Its ids are all live,
    // which the forced delete below relies on.
    case Event::RefuseOn: {
      // Orders about to be sent: changed a moment ago, or new.
      std::vector<int64_t> pool(recent_.begin(), recent_.end());
      if (pool.empty())
        for (const auto& [id, f] : live_) pool.push_back(id);
      const int n = 1 + below(2);
      for (int i = 0; i < n && !pool.empty(); ++i) {
        auto it = pool.begin() + below(static_cast<int>(pool.size()));
        // The id is read before the erase invalidates the iterator, and the erase keeps one order
        // from being refused twice in a step.
        s.refuse.push_back(*it);
        pool.erase(it);
      }
      // Happens only when the shop has no live orders. The step becomes a plain cycle and
      // refusing_ stays false, so a refusal can be drawn again later.
      if (s.refuse.empty()) {
        s.event = Event::Cycle;
        break;
      }
      refusing_ = true;
      // One of them changes, so that the next push carries it; often it is deleted,
      // and the cancellation is what Veltra refuses.
      if (chance(30))
        s.changes.push_back(apply(Change::Delete, s.refuse.front()));
      else if (auto c = changeOf(s.refuse.front()))
        s.changes.push_back(*c);
      break;
    }
    case Event::RefuseOff:
      // This event draws no changes and runs no cycle, so unsent_ keeps its value for the next
      // step.
      refusing_ = false;
      break;
    default:
      break;
  }
  // Every other event runs a cycle, which takes in what changed before it.
  if (s.event != Event::Changes && s.event != Event::RefuseOff)
    unsent_ = false;
  else if (!s.changes.empty())
    unsent_ = true;
  return s;
}

}  // namespace tandril::e2e::convergence

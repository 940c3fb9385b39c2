/*
 * Keeps batches of orders in SQLite tables until they are delivered, replaced by a newer send,
 * dropped, or given up for an operator to look at. A row in retry_queue moves through its life by
 * attempts, max_attempts and next_retry_at: the enqueue methods insert it, DequeueNext reads the
 * earliest due one, and a mark method then deletes, narrows or reschedules it. retry_queue_orders
 * lists the order ids inside the entries so that Supersede can find them without decoding
 * payloads, which is why code that changes a payload must also call recordOrders. A max_attempts
 * of 0 means no limit.
 */
#include "sync/retry_queue.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "logging/log.h"
#include "store/sqlite_error.h"
#include "veltra/order_json.h"

namespace tandril::sync {

using store::Conn;

namespace {

constexpr std::string_view enqueueSQL =
    "INSERT INTO retry_queue (data_type, payload_json, attempts, max_attempts, next_retry_at)\n"
    "\t\t VALUES (?, ?, 0, ?, ?)";
// Unlike enqueueSQL, attempts is a parameter here, so a row can be inserted with its attempts
// already used up.
constexpr std::string_view enqueueRefusedSQL =
    "INSERT INTO retry_queue\n"
    "\t\t   (data_type, payload_json, attempts, max_attempts, next_retry_at, failure_kind, jtl_order_ids, "
    "app_version)\n"
    "\t\t VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// Due at once: an entry still in flight when the service stopped is sent again
// by the first retry after the restart.
constexpr std::string_view enqueueInFlightSQL =
    "INSERT INTO retry_queue (data_type, payload_json, attempts, max_attempts, next_retry_at, last_error)\n"
    "\t\t VALUES (?, ?, 0, 0, ?, ?)";
// Leaves attempts alone, so the interrupted or failed first push is not counted as a retry.
constexpr std::string_view inFlightFailedSQL =
    "UPDATE retry_queue SET next_retry_at = ?, last_error = ?, updated_at = datetime('now') WHERE id = ?";
// Stored as last_error at insert. MarkInFlightFailed overwrites it with the real error, so it only
// remains on entries whose push was never settled.
constexpr const char* inFlightNote = "push interrupted before Veltra answered";
// The entries not due are passed over in the index, without reading their payloads.
constexpr std::string_view dequeueSQL =
    "SELECT id, data_type, payload_json, attempts, max_attempts, next_retry_at,\n"
    "\t\t        COALESCE(last_error, ''), created_at\n"
    "\t\t FROM retry_queue INDEXED BY idx_retry_queue_state\n"
    "\t\t WHERE data_type = ? AND next_retry_at <= datetime('now')\n"
    "\t\t   AND (max_attempts = 0 OR attempts < max_attempts)\n"
    "\t\t ORDER BY next_retry_at ASC, id ASC LIMIT 1";
// The entries holding any of the ids, and those whose ids were never recorded.
constexpr std::string_view supersedeFindSQL =
    "SELECT entry_id FROM retry_queue_orders WHERE veltra_id IN (SELECT value FROM json_each(?))\n"
    "\t\t UNION SELECT id FROM retry_queue WHERE data_type = ? AND order_count < 0";
// data_type is checked here because the lookup in retry_queue_orders goes by order id alone and
// may return entries of another type.
constexpr std::string_view supersedeReadSQL =
    "SELECT payload_json, jtl_order_ids FROM retry_queue WHERE id = ? AND data_type = ?";
constexpr std::string_view forgetOrdersSQL = "DELETE FROM retry_queue_orders WHERE entry_id = ?";
constexpr std::string_view recordOrderSQL = "INSERT INTO retry_queue_orders (entry_id, veltra_id) VALUES (?, ?)";
constexpr std::string_view orderCountSQL = "UPDATE retry_queue SET order_count = ? WHERE id = ?";
// Leaves attempts and next_retry_at as they were: losing some orders to a newer send does not
// change when the rest are due.
constexpr std::string_view supersedeNarrowSQL =
    "UPDATE retry_queue SET payload_json = ?, jtl_order_ids = ?, updated_at = datetime('now') WHERE id = ?";
constexpr std::string_view deleteSQL = "DELETE FROM retry_queue WHERE id = ?";
constexpr std::string_view countsSQL = "SELECT attempts, max_attempts FROM retry_queue WHERE id = ?";
constexpr std::string_view rescheduleSQL =
    "UPDATE retry_queue SET attempts = attempts + 1, next_retry_at = ?, last_error = ?, updated_at = "
    "datetime('now') WHERE id = ?";
// next_retry_at stays in the past, but attempts has now reached max_attempts, and that alone keeps
// dequeueSQL from picking the row again.
constexpr std::string_view exhaustSQL =
    "UPDATE retry_queue SET attempts = attempts + 1, last_error = ?, updated_at = datetime('now') WHERE id = ?";
constexpr std::string_view jtlIDsSQL = "SELECT jtl_order_ids FROM retry_queue WHERE id = ?";
constexpr std::string_view narrowSQL =
    "UPDATE retry_queue SET payload_json = ?, updated_at = datetime('now') WHERE id = ?";
// The last condition is a second bound that also applies to entries without a limit. They stop
// counting as pending here once attempts reaches it, although dequeueSQL still hands them out.
constexpr std::string_view hasPendingSQL =
    "SELECT COUNT(*) FROM retry_queue\n"
    "\t\t   WHERE data_type = ?\n"
    "\t\t     AND (max_attempts = 0 OR attempts < max_attempts)\n"
    "\t\t     AND attempts < ?";
// The same test as in dequeueSQL without the due time, so entries waiting for a later attempt
// count too. Keep the two conditions alike.
constexpr std::string_view countPendingSQL =
    "SELECT COUNT(*) FROM retry_queue WHERE data_type = ? AND (max_attempts = 0 OR attempts < max_attempts)";
// Read from idx_retry_queue_state alone.
constexpr std::string_view countGivenUpSQL =
    "SELECT COALESCE(SUM(order_count), 0) FROM retry_queue\n"
    "\t\t   WHERE order_count >= 0 AND data_type = ? AND ((max_attempts > 0 AND attempts >= max_attempts) OR attempts "
    ">= ?)";
// Rows whose count was never worked out (written by hand); none from this program.
// The index is named: it finds them without reading any other row.
constexpr std::string_view uncountedGivenUpSQL =
    "SELECT jtl_order_ids, payload_json FROM retry_queue INDEXED BY idx_retry_queue_state\n"
    "\t\t   WHERE order_count < 0 AND data_type = ? AND ((max_attempts > 0 AND attempts >= max_attempts) OR attempts "
    ">= ?)";
// The second half of the OR also lists entries without a limit that have failed often enough, even
// though they are still being retried. The condition must match the two counting statements above,
// or the list and the count disagree.
constexpr std::string_view givenUpSQL =
    "SELECT id, jtl_order_ids, COALESCE(last_error, ''), app_version, payload_json FROM retry_queue\n"
    "\t\t   WHERE data_type = ?\n"
    "\t\t     AND ((max_attempts > 0 AND attempts >= max_attempts)\n"
    "\t\t          OR attempts >= ?)\n"
    "\t\t   ORDER BY id";

// Text that does not parse gives a default Time instead of an error, so one odd timestamp does not
// block the entry from being dequeued.
Time parseStored(const std::string& text) {
  auto t = ParseSQLite(text);
  return t ? *t : Time{};
}

// All or nothing: "[1,2]" gives two ids, while "[1,\"x\"]", broken JSON and empty text give none.
// Callers that count then fall back to the number of payloads instead of trusting half a list.
std::vector<int64_t> decodeIDs(const std::string& text) {
  std::vector<int64_t> ids;
  if (text.empty()) return ids;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return ids;
  for (const auto& v : j) {
    if (!v.is_number_integer()) return {};
    ids.push_back(v.get<int64_t>());
  }
  return ids;
}

// Elements of the stored payload array; 0 when it does not decode as an array.
int64_t payloadLength(const std::string& text) {
  // The false turns off exceptions: broken JSON comes back as a discarded value, for which
  // is_array() is false.
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_array() ? static_cast<int64_t>(j.size()) : 0;
}

// What an entry counts for: its JTL ids, else its payloads, at least one.
int64_t entryCount(size_t jtlIDs, size_t payloads) {
  // With 2 JTL ids and 5 payloads the result is 2, with 0 and 5 it is 5, with 0 and 0 it is 1. The
  // floor of 1 keeps an undecodable entry visible in the totals, and keeps order_count out of the
  // negative range that marks a row as uncounted.
  return std::max<int64_t>(1, static_cast<int64_t>(jtlIDs > 0 ? jtlIDs : payloads));
}

std::vector<std::string> veltraIDsOf(const std::vector<veltra::OrderV2>& orders) {
  std::vector<std::string> ids;
  ids.reserve(orders.size());
  for (const auto& o : orders) ids.push_back(o.ID);
  return ids;
}

// The entry's orders as a newer send looks them up, and its count. A payload
// that does not decode has no orders to find: it stays for the operator.
Status recordOrders(Conn& c, int64_t id, const std::vector<std::string>& veltraIDs, int64_t count) {
  // The old ids go first, so that after a narrowing the orders taken out no longer lead a lookup
  // to this entry. Callers should hold a transaction where the row, its ids and its count must
  // land together.
  if (auto r = c.Exec(forgetOrdersSQL, id); !r) return std::unexpected(r.error());
  for (const auto& v : veltraIDs)
    if (auto r = c.Exec(recordOrderSQL, id, v); !r) return std::unexpected(r.error());
  if (auto r = c.Exec(orderCountSQL, count, id); !r) return std::unexpected(r.error());
  return {};
}

// For callers that only have the JSON text. A payload that is a JSON array of 3 elements but does
// not parse as orders gets no id rows and, without JTL ids, a count of 3; text that is no array
// counts as 1.
Status recordOrders(Conn& c, int64_t id, std::string_view payloadJSON, size_t jtlIDs) {
  auto orders = veltra::ParseOrders(payloadJSON);
  if (!orders)
    return recordOrders(c, id, {}, entryCount(jtlIDs, static_cast<size_t>(payloadLength(std::string(payloadJSON)))));
  return recordOrders(c, id, veltraIDsOf(*orders), entryCount(jtlIDs, orders->size()));
}

// bound must be given exactly when the statement has a second placeholder: hasPendingSQL takes
// one, countPendingSQL does not.
Result<int64_t> countRow(store::Database& db, const Context& ctx, std::string_view sql, std::string_view dataType,
                         std::optional<int64_t> bound) {
  return db.With(ctx, [&](Conn& c) -> Result<int64_t> {
    auto row = bound ? c.QueryRow(sql, dataType, *bound) : c.QueryRow(sql, dataType);
    if (!row) return std::unexpected(row.error());
    return row->Int(0);
  });
}

}  // namespace

// attempts is the number of failures before this one, so 0 gives the base delay. With a base of 1
// minute and a cap of 60, 3 attempts give 8 minutes, and 6 give 64, which the final min cuts to
// 60.
Duration BackoffDelay(int64_t attempts, Duration baseBackoff, Duration maxBackoff) {
  Duration d = baseBackoff;
  // Doubling stops at the cap, so any attempt count, however large, gives maxBackoff.
  for (int64_t i = 0; i < attempts && d < maxBackoff; ++i) d *= 2;
  return std::min(d, maxBackoff);
}

// Spreads the delay between 80% and 120%, so that entries that failed together do not all come
// back together. A delay of 10 minutes becomes 8 at u = 0, 10 at 0.5 and 12 at 1. Since this runs
// after the cap, the wait can go past maxBackoff by a fifth.
Duration JitterDelay(Duration delay, double u) {
  u = std::clamp(u, 0.0, 1.0);
  double factor = 0.8 + 0.4 * u;
  return Duration(static_cast<int64_t>(static_cast<double>(delay.count()) * factor));
}

RetryQueue::RetryQueue(std::shared_ptr<store::Database> db, Duration baseBackoff, Duration maxBackoff)
    : db_(std::move(db)),
      baseBackoff_(baseBackoff),
      maxBackoff_(maxBackoff),
      clock_(&SystemClock()),
      rng_(std::random_device{}()) {}

// An injected random_ replaces the generator and is called without the lock. The lock guards rng_,
// whose state changes with each draw.
double RetryQueue::nextRandom() {
  if (random_) return random_();
  std::lock_guard lock(randomMu_);
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
}

// The due time comes from clock_, but dequeueSQL compares it with SQLite's own datetime('now').
// The text therefore has to sort the same way as that function's output, and both clocks have to
// agree on the time.
std::string RetryQueue::dueText(Duration delay) const { return FormatSQLite(FromSystem(clock_->Now()).Add(delay)); }

Status RetryQueue::Enqueue(const Context& ctx, std::string_view dataType, std::string_view payloadJSON,
                           int64_t maxAttempts) {
  auto r = db_->Transaction(ctx, [&](Conn& c) -> Status {
    if (auto e = c.Exec(enqueueSQL, dataType, payloadJSON, maxAttempts, dueText(baseBackoff_)); !e)
      return std::unexpected(e.error());
    // LastInsertID is read before recordOrders runs, because the inserts into retry_queue_orders
    // would change it. The transaction makes sure no entry exists without its ids and count.
    return recordOrders(c, c.LastInsertID(), payloadJSON, 0);
  });
  if (!r) return FailWrap(r.error(), "enqueue retry");
  return {};
}

Status RetryQueue::Enqueue(const Context& ctx, std::string_view dataType, const std::vector<veltra::OrderV2>& payload,
                           int64_t maxAttempts) {
  // Marshalled before the transaction opens, so a payload that cannot be encoded writes nothing.
  // The ids are then taken from the orders themselves, without parsing the JSON again.
  auto json = veltra::MarshalOrders(payload);
  if (!json) return FailWrap(json.error(), "marshal payload");
  auto r = db_->Transaction(ctx, [&](Conn& c) -> Status {
    if (auto e = c.Exec(enqueueSQL, dataType, *json, maxAttempts, dueText(baseBackoff_)); !e)
      return std::unexpected(e.error());
    return recordOrders(c, c.LastInsertID(), veltraIDsOf(payload), entryCount(0, payload.size()));
  });
  if (!r) return FailWrap(r.error(), "enqueue retry");
  return {};
}

// Shared by both EnqueueRefused overloads. payload is null when the caller had only JSON text; the
// ids are then parsed out of that text.
Status RetryQueue::insertRefused(const Context& ctx, std::string_view dataType, std::string_view payloadJSON,
                                 const std::vector<veltra::OrderV2>* payload, std::string_view appVersion,
                                 const std::vector<int64_t>& jtlOrderIDs, bool setAside) {
  // An empty list is stored as "[]", which decodeIDs reads back as no ids, so the count falls back
  // to the payloads.
  std::string ids = nlohmann::json(jtlOrderIDs).dump();
  auto r = db_->Transaction(ctx, [&](Conn& c) -> Status {
    // With setAside, attempts starts equal to max_attempts: the entry is given up from the start,
    // so DequeueNext passes it over and GivenUp lists it. Otherwise it starts at 0 and gets the
    // usual tries.
    auto e = c.Exec(enqueueRefusedSQL, dataType, payloadJSON, setAside ? validationMaxAttempts : 0,
                    validationMaxAttempts, dueText(baseBackoff_), "validation", ids, appVersion);
    if (!e) return std::unexpected(e.error());
    const int64_t id = c.LastInsertID();
    if (!payload) return recordOrders(c, id, payloadJSON, jtlOrderIDs.size());
    return recordOrders(c, id, veltraIDsOf(*payload), entryCount(jtlOrderIDs.size(), payload->size()));
  });
  if (!r) return FailWrap(r.error(), "enqueue refused");
  return {};
}

Status RetryQueue::EnqueueRefused(const Context& ctx, std::string_view dataType, std::string_view payloadJSON,
                                  std::string_view appVersion, const std::vector<int64_t>& jtlOrderIDs, bool setAside) {
  return insertRefused(ctx, dataType, payloadJSON, nullptr, appVersion, jtlOrderIDs, setAside);
}

Status RetryQueue::EnqueueRefused(const Context& ctx, std::string_view dataType,
                                  const std::vector<veltra::OrderV2>& payload, std::string_view appVersion,
                                  const std::vector<int64_t>& jtlOrderIDs, bool setAside) {
  auto json = veltra::MarshalOrders(payload);
  if (!json) return FailWrap(json.error(), "marshal refused payload");
  return insertRefused(ctx, dataType, *json, &payload, appVersion, jtlOrderIDs, setAside);
}

// Takes orders that are being sent anew out of older entries, so a stale payload is not sent after
// the newer one. Returns how many orders were removed, not how many entries: for an entry holding
// A, B and C, the set {B} leaves A and C and adds 1, while {A, B, C} deletes the entry and adds 3.
Result<int64_t> RetryQueue::Supersede(const Context& ctx, std::string_view dataType,
                                      const std::set<std::string>& veltraIDs, const std::set<int64_t>& jtlOrderIDs) {
  if (veltraIDs.empty()) return 0;
  // One JSON array for json_each, so the statement has the same two parameters however many ids
  // are wanted.
  const std::string wanted = nlohmann::json(veltraIDs).dump();
  auto r = db_->With(ctx, [&](Conn& c) -> Result<int64_t> {
    // Only the entries holding one of the orders are read, never the whole queue.
    std::vector<int64_t> entries;
    {
      // The ids are collected first and the statement ends with this block, because the loop below
      // changes the very tables it reads from.
      auto st = c.Prepare(supersedeFindSQL, wanted, dataType);
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto has = st->Next();
        if (!has) return std::unexpected(has.error());
        if (!*has) break;
        entries.push_back(st->Int(0));
      }
    }
    int64_t removed = 0;
    for (const int64_t id : entries) {
      std::string payload, ids;
      {
        auto row = c.QueryRow(supersedeReadSQL, id, dataType);
        // An entry of another data type, or one that is gone by now, is skipped and is not an
        // error.
        if (!row && Is(row.error(), store::ErrNoRows())) continue;
        if (!row) return std::unexpected(row.error());
        payload = row->Text(0);
        ids = row->Text(1);
      }
      // An entry that cannot be read cannot be sent either; it stays for the operator to see.
      auto orders = veltra::ParseOrders(payload);
      if (!orders) continue;
      const size_t before = orders->size();
      std::erase_if(*orders, [&](const veltra::OrderV2& o) { return veltraIDs.contains(o.ID); });
      // Reached by uncounted rows, which the lookup returns whether or not they hold a wanted
      // order. They are left untouched.
      if (orders->size() == before) continue;
      removed += static_cast<int64_t>(before - orders->size());
      if (orders->empty()) {
        if (auto e = c.Exec(deleteSQL, id); !e) return std::unexpected(e.error());
        continue;
      }
      auto json = veltra::MarshalOrders(*orders);
      if (!json) return std::unexpected(json.error());
      size_t jtlCount = 0;
      // Empty text means that no JTL ids were recorded, and it stays empty. Otherwise the list
      // shrinks along with the payload: "[7,8]" without 7 becomes "[8]", and jtlCount is 1.
      if (!ids.empty()) {
        auto list = decodeIDs(ids);
        std::erase_if(list, [&](int64_t v) { return jtlOrderIDs.contains(v); });
        jtlCount = list.size();
        ids = nlohmann::json(list).dump();
      }
      if (auto e = c.Exec(supersedeNarrowSQL, *json, ids, id); !e) return std::unexpected(e.error());
      if (auto st = recordOrders(c, id, veltraIDsOf(*orders), entryCount(jtlCount, orders->size())); !st)
        return std::unexpected(st.error());
    }
    return removed;
  });
  if (!r) return FailWrap(r.error(), "replace queued payloads");
  if (*r > 0) log::Info("older queued payloads replaced by a newer send", {{"orders", *r}});
  return r;
}

// Records a batch around its push, so that a stop in between does not lose it. The caller settles
// the returned id with MarkSuccess or MarkInFlightFailed, and must do so before the next
// DequeueNext for this type, which would otherwise hand out the batch while it is still on its
// way.
Result<int64_t> RetryQueue::EnqueueInFlight(const Context& ctx, std::string_view dataType,
                                            const std::vector<veltra::OrderV2>& payload) {
  auto json = veltra::MarshalOrders(payload);
  if (!json) return FailWrap(json.error(), "marshal payload");
  auto r = db_->Transaction(ctx, [&](Conn& c) -> Result<int64_t> {
    auto e = c.Exec(enqueueInFlightSQL, dataType, *json, dueText(Duration::zero()), inFlightNote);
    if (!e) return std::unexpected(e.error());
    const int64_t id = c.LastInsertID();
    if (auto st = recordOrders(c, id, veltraIDsOf(payload), entryCount(0, payload.size())); !st)
      return std::unexpected(st.error());
    return id;
  });
  if (!r) return FailWrap(r.error(), "enqueue retry");
  return r;
}

// Turns the in-flight entry into an ordinary retry, due after the base delay without jitter.
// attempts stays 0, so the first failed retry waits about the base delay again.
Status RetryQueue::MarkInFlightFailed(const Context& ctx, int64_t id, std::string_view lastError) {
  auto r = db_->With(ctx, [&](Conn& c) { return c.Exec(inFlightFailedSQL, dueText(baseBackoff_), lastError, id); });
  if (!r) return FailWrap(r.error(), "enqueue retry");
  return {};
}

// Replaces the entry with a new one under a new id, holding only the refused orders, with the
// validation attempt limit and a fresh attempt count. The old id is no longer valid afterwards. If
// nothing was refused, the entry is just deleted.
Status RetryQueue::MarkRefused(const Context& ctx, std::string_view dataType, int64_t id,
                               const std::vector<veltra::OrderV2>& refused, std::string_view appVersion,
                               const std::vector<int64_t>& jtlOrderIDs, bool setAside) {
  return db_->Transaction(ctx, [&](Conn& c) -> Status {
    if (auto r = c.Exec(deleteSQL, id); !r) return FailWrap(r.error(), "enqueue refused");
    if (refused.empty()) return {};
    // EnqueueRefused opens its own transaction on db_ while this one is open. Delete and insert
    // are one step only as long as the inner one joins the outer.
    return EnqueueRefused(ctx, dataType, refused, appVersion, jtlOrderIDs, setAside);
  });
}

// Only reads: the row is neither claimed nor moved, so a second call returns the same entry until
// one of the mark methods has changed it.
Result<RetryEntry> RetryQueue::DequeueNext(const Context& ctx, std::string_view dataType) {
  auto r = db_->With(ctx, [&](Conn& c) -> Result<RetryEntry> {
    auto row = c.QueryRow(dequeueSQL, dataType);
    if (!row) return std::unexpected(row.error());
    RetryEntry e;
    e.ID = row->Int(0);
    e.DataType = row->Text(1);
    e.Payload = row->Text(2);
    e.Attempts = row->Int(3);
    e.MaxAttempts = row->Int(4);
    e.NextRetryAt = parseStored(row->Text(5));
    e.LastError = row->Text(6);
    e.CreatedAt = parseStored(row->Text(7));
    return e;
  });
  // An empty queue is an ordinary outcome, so it is passed on as plain ErrNoRows without the error
  // prefix. processRetries turns it into false.
  if (!r && Is(r.error(), store::ErrNoRows())) return std::unexpected(store::ErrNoRows());
  if (!r) return FailWrap(r.error(), "dequeue retry");
  return r;
}

Status RetryQueue::MarkSuccess(const Context& ctx, int64_t id) {
  auto r = db_->With(ctx, [&](Conn& c) { return c.Exec(deleteSQL, id); });
  if (!r) return FailWrap(r.error(), "mark success");
  return {};
}

// Counts one failure and decides whether there is another try. With max_attempts 3, the failures
// at attempts 0 and 1 reschedule and the one at 2 exhausts the entry; with 0 it is rescheduled
// every time. An id without a row is an error.
Status RetryQueue::MarkFailed(const Context& ctx, int64_t id, std::string_view lastError) {
  return db_->With(ctx, [&](Conn& c) -> Status {
    int64_t attempts = 0, maxAttempts = 0;
    {
      auto row = c.QueryRow(countsSQL, id);
      if (!row) return FailWrap(row.error(), "get retry entry for mark failed");
      attempts = row->Int(0);
      maxAttempts = row->Int(1);
    }
    if (maxAttempts <= 0 || attempts + 1 < maxAttempts) {
      // Uses the count from before this failure, so the first failure waits about baseBackoff_ and
      // the doubling starts with the second.
      Duration delay = JitterDelay(BackoffDelay(attempts, baseBackoff_, maxBackoff_), nextRandom());
      std::string next = dueText(delay);
      if (auto r = c.Exec(rescheduleSQL, next, lastError, id); !r) return FailWrap(r.error(), "mark failed");
      log::Warn("retry scheduled",
                {{"id", id}, {"attempts", attempts + 1}, {"next_retry", next}, {"error", std::string(lastError)}});
      return {};
    }
    // The row is kept, with its payload and last error, so that GivenUp can show it.
    if (auto r = c.Exec(exhaustSQL, lastError, id); !r) return FailWrap(r.error(), "mark failed (exhausted)");
    log::Error(
        "retry entry exhausted (dead-lettered)",
        {{"id", id}, {"attempts", attempts + 1}, {"max_attempts", maxAttempts}, {"error", std::string(lastError)}});
    return {};
  });
}

Status RetryQueue::MarkPartialFailure(const Context& ctx, int64_t id, std::string_view remainingJSON,
                                      std::string_view lastError) {
  return narrow(ctx, id, remainingJSON, nullptr, lastError);
}

Status RetryQueue::MarkPartialFailure(const Context& ctx, int64_t id, const std::vector<veltra::OrderV2>& remaining,
                                      std::string_view lastError) {
  auto json = veltra::MarshalOrders(remaining);
  if (!json) return FailWrap(json.error(), "marshal remaining retry payload");
  return narrow(ctx, id, *json, &remaining, lastError);
}

// Shared by both MarkPartialFailure overloads; remaining is null when only JSON text was given.
// The entry keeps its id and attempt count, unlike in MarkRefused, so the refused rest uses up
// what is left of the same limit.
Status RetryQueue::narrow(const Context& ctx, int64_t id, std::string_view remainingJSON,
                          const std::vector<veltra::OrderV2>* remaining, std::string_view lastError) {
  // Narrowing and the failure count land together or not at all.
  return db_->Transaction(ctx, [&](Conn& c) -> Status {
    if (auto r = c.Exec(narrowSQL, remainingJSON, id); !r) return FailWrap(r.error(), "narrow retry payload");
    size_t jtlCount = 0;
    {
      auto row = c.QueryRow(jtlIDsSQL, id);
      // No such entry: MarkFailed says so.
      if (!row && Is(row.error(), store::ErrNoRows())) return MarkFailed(ctx, id, lastError);
      if (!row) return FailWrap(row.error(), "narrow retry payload");
      jtlCount = decodeIDs(row->Text(0)).size();
    }
    // Must follow the payload change, or a later Supersede would look for orders the entry no
    // longer holds.
    Status counted = remaining ? recordOrders(c, id, veltraIDsOf(*remaining), entryCount(jtlCount, remaining->size()))
                               : recordOrders(c, id, remainingJSON, jtlCount);
    if (!counted) return FailWrap(counted.error(), "narrow retry payload");
    // MarkFailed goes through db_ again inside this transaction. An error from it is returned from
    // here, so the narrowing is not kept without its failure count.
    return MarkFailed(ctx, id, lastError);
  });
}

// Once an entry has failed watermarkHoldAttempts times it no longer makes this true, so one
// stubborn entry cannot hold up the caller for good.
Result<bool> RetryQueue::HasPending(const Context& ctx, std::string_view dataType) {
  auto n = countRow(*db_, ctx, hasPendingSQL, dataType, watermarkHoldAttempts);
  if (!n) return FailWrap(n.error(), "check pending retries");
  return *n > 0;
}

// Counts entries, whereas CountGivenUp counts the orders in them, so the two numbers cannot be
// added up.
Result<int64_t> RetryQueue::CountPending(const Context& ctx, std::string_view dataType) {
  auto n = countRow(*db_, ctx, countPendingSQL, dataType, std::nullopt);
  if (!n) return FailWrap(n.error(), "count pending retries");
  return n;
}

Result<std::vector<GivenUpEntry>> RetryQueue::GivenUp(const Context& ctx, std::string_view dataType) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::vector<GivenUpEntry>> {
    auto st = c.Prepare(givenUpSQL, dataType, watermarkHoldAttempts);
    if (!st) return FailWrap(st.error(), "list given up");
    std::vector<GivenUpEntry> out;
    for (;;) {
      auto row = st->Next();
      if (!row) return FailWrap(row.error(), "scan given up");
      if (!*row) break;
      GivenUpEntry e;
      e.ID = st->Int(0);
      e.JTLOrderIDs = decodeIDs(st->Text(1));
      e.LastError = st->Text(2);
      e.AppVersion = st->Text(3);
      e.Payload = st->Text(4);
      out.push_back(std::move(e));
    }
    return out;
  });
}

// Adds the stored counts to those worked out here for uncounted rows. Stored counts of 3 and 2
// plus an uncounted row with no JTL ids and 4 payloads give 9. The two statements split the rows
// at order_count 0, so no row is counted twice.
Result<int64_t> RetryQueue::CountGivenUp(const Context& ctx, std::string_view dataType) {
  auto r = db_->With(ctx, [&](Conn& c) -> Result<int64_t> {
    int64_t total = 0;
    {
      auto row = c.QueryRow(countGivenUpSQL, dataType, watermarkHoldAttempts);
      if (!row) return std::unexpected(row.error());
      total = row->Int(0);
    }
    auto st = c.Prepare(uncountedGivenUpSQL, dataType, watermarkHoldAttempts);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto has = st->Next();
      if (!has) return std::unexpected(has.error());
      if (!*has) break;
      total += entryCount(decodeIDs(st->Text(0)).size(), static_cast<size_t>(payloadLength(st->Text(1))));
    }
    return total;
  });
  if (!r) return FailWrap(r.error(), "count given up");
  return r;
}

// Deletes the entry whatever its state, including one that is still due for retries. The orders in
// it are gone from the queue afterwards.
Status RetryQueue::Drop(const Context& ctx, int64_t id) {
  auto r = db_->With(ctx, [&](Conn& c) { return c.Exec(deleteSQL, id); });
  if (!r) return FailWrap(r.error(), "drop retry entry");
  return {};
}

}  // namespace tandril::sync

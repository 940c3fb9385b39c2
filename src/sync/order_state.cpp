/*
 * Keeps one row per order in order_hashes and answers the questions change detection asks of it.
 * The two store methods create or refresh a row with its fingerprint and statuses, while
 * recordFullCheck only updates, so for a new order it has to run after one of them. The creation
 * time is written twice, as Unix seconds and as local text, and the window queries use the text
 * only where the seconds are NULL. Each method borrows the connection through db_->With and hands
 * database errors back to the caller.
 */
#include "sync/order_state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/connection.h"
#include "store/payload_codec.h"
#include "store/sqlite_error.h"

namespace tandril::sync {

// The zero-padded, fixed-width fields make a plain text comparison in SQL follow the wall clock:
// "2024-03-05 07:08:09" sorts before "2024-11-01 00:00:00". The offset itself is not written, so
// texts from different offsets do not compare as instants.
std::string sqliteLocalText(const Time& t) {
  auto c = Civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// An id without a row is simply absent from the map, which is how the tier-1 gate recognises a new
// order.
Result<std::map<std::string, storedTier1>> OrderState::loadTier1State(const Context& ctx,
                                                                      const std::vector<std::string>& ids) const {
  std::map<std::string, storedTier1> out;
  if (ids.empty()) return out;
  // The ids travel as one JSON array in a single bound parameter, so the statement stays the same
  // for any number of ids; ["17","18"] becomes two rows of json_each.
  const std::string list = nlohmann::json(ids).dump();
  return db_->With(ctx, [&](store::Conn& c) -> Result<std::map<std::string, storedTier1>> {
    auto st = c.Prepare(
        "SELECT order_id, tier1_hash, last_full_check_at, hash FROM order_hashes "
        "WHERE order_id IN (SELECT value FROM json_each(?))",
        list);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto has = st->Next();
      if (!has) return std::unexpected(has.error());
      if (!*has) break;
      storedTier1 s;
      s.rowExists = true;
      s.tier1 = st->Text(1);
      // A NULL, empty or unparsable time leaves hasLastFull false, so the gate treats the order as
      // never fully checked instead of failing the whole load.
      if (auto lf = st->OptText(2); lf && !lf->empty()) {
        if (auto t = ParseSQLite(*lf)) {
          s.lastFullAt = *t;
          s.hasLastFull = true;
        }
      }
      out.emplace(st->Text(0), std::move(s));
    }
    return out;
  });
}

Result<std::string> OrderState::getOrderHash(const Context& ctx, const std::string& id) const {
  return db_->With(ctx, [&](store::Conn& c) -> Result<std::string> {
    // A missing row comes back as an error too and is passed on unchanged, because
    // processOrderBatch tells it apart from a real read failure.
    auto row = c.QueryRow("SELECT hash FROM order_hashes WHERE order_id = ?", id);
    if (!row) return std::unexpected(row.error());
    return row->Text(0);
  });
}

Status OrderState::storeOrderHash(const Context& ctx, const std::string& id, const std::string& hash,
                                  const orderFacts& f, const std::string& payloadJSON) const {
  // Packed before the connection is taken: the other tasks of the tenant wait for it.
  const std::string packed = store::PackPayload(payloadJSON);
  return db_->With(ctx, [&](store::Conn& c) -> Status {
    // tier1_hash and last_full_check_at appear in neither the insert nor the update, so an
    // existing row keeps its tier-1 state until recordFullCheck replaces it.
    auto r = c.Exec(
        "INSERT INTO order_hashes (order_id, hash, last_seen_at, order_status, delivery_status, is_cancelled, "
        "jtl_created_at, jtl_created_unix, last_payload_json) VALUES (?, ?, datetime('now'), ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(order_id) DO UPDATE SET hash = excluded.hash, last_seen_at = excluded.last_seen_at, "
        "order_status = excluded.order_status, delivery_status = excluded.delivery_status, "
        "is_cancelled = excluded.is_cancelled, jtl_created_at = excluded.jtl_created_at, "
        "jtl_created_unix = excluded.jtl_created_unix, last_payload_json = excluded.last_payload_json",
        id, hash, f.paymentStatus, f.deliveryStatus, f.cancelled ? 1 : 0, sqliteLocalText(f.createdAt),
        f.createdAt.Unix(), store::Blob{packed});
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

Status OrderState::storeOrderState(const Context& ctx, const std::string& id, const std::string& hash,
                                   const orderFacts& f) const {
  return db_->With(ctx, [&](store::Conn& c) -> Status {
    // The payload column is named in the insert but not in the update list; adding it there would
    // wipe the payload of an order already sent.
    auto r = c.Exec(
        "INSERT INTO order_hashes (order_id, hash, last_seen_at, order_status, delivery_status, is_cancelled, "
        "jtl_created_at, jtl_created_unix, last_payload_json) VALUES (?, ?, datetime('now'), ?, ?, ?, ?, ?, '') "
        "ON CONFLICT(order_id) DO UPDATE SET hash = excluded.hash, last_seen_at = excluded.last_seen_at, "
        "order_status = excluded.order_status, delivery_status = excluded.delivery_status, "
        "is_cancelled = excluded.is_cancelled, jtl_created_at = excluded.jtl_created_at, "
        "jtl_created_unix = excluded.jtl_created_unix",
        id, hash, f.paymentStatus, f.deliveryStatus, f.cancelled ? 1 : 0, sqliteLocalText(f.createdAt),
        f.createdAt.Unix());
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

Status OrderState::recordFullCheck(const Context& ctx, const std::string& id, const std::string& tier1,
                                   const Time& checkedAt) const {
  return db_->With(ctx, [&](store::Conn& c) -> Status {
    // An update that matches no row still succeeds. An order whose row could not be stored
    // therefore stays without one, and the gate sees it as new next time.
    auto r = c.Exec("UPDATE order_hashes SET tier1_hash = ?, last_full_check_at = ? WHERE order_id = ?", tier1,
                    FormatSQLite(checkedAt), id);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

namespace {

// The order ids a query with the window's start bound twice selects, in query
// order. Rows are compared with it as instants (?1, Unix seconds); the shop's
// local wall-clock text (?2) is only the fallback of rows of older versions
// the upgrade could not date, and counts orders up to the shop's UTC offset
// before the start as inside.
Result<std::vector<std::string>> selectIDs(const std::shared_ptr<store::Database>& db, const Context& ctx,
                                           std::string_view sql, const Time& since) {
  return db->With(ctx, [&](store::Conn& c) -> Result<std::vector<std::string>> {
    auto st = c.Prepare(sql, since.Unix(), sqliteLocalText(since));
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> ids;
    for (;;) {
      auto has = st->Next();
      if (!has) return std::unexpected(has.error());
      if (!*has) break;
      ids.push_back(st->Text(0));
    }
    return ids;
  });
}

}  // namespace

Result<std::vector<std::string>> OrderState::getRecheckCandidates(const Context& ctx, const Time& windowStart) const {
  // The parentheses around the OR matter: AND binds tighter, so without them the status conditions
  // would apply only to rows without Unix seconds. With statuses (2, 1) an order is finished and
  // left out; (2, 0) and (1, 1) stay in.
  auto r =
      selectIDs(db_, ctx,
                "SELECT order_id FROM order_hashes WHERE (jtl_created_unix >= ?1 OR (jtl_created_unix IS NULL "
                "AND jtl_created_at >= ?2)) AND is_cancelled = 0 AND NOT (order_status = 2 AND delivery_status = 1)",
                windowStart);
  if (!r) return FailWrap(r.error(), "query re-check candidates");
  return r;
}

Result<std::vector<std::string>> OrderState::storedSince(const Context& ctx, const Time& windowStart) const {
  return selectIDs(db_, ctx,
                   "SELECT order_id FROM order_hashes WHERE jtl_created_unix >= ?1 OR (jtl_created_unix IS NULL "
                   "AND jtl_created_at >= ?2)",
                   windowStart);
}

Result<std::string> OrderState::lastPayload(const Context& ctx, const std::string& id) const {
  return db_->With(ctx, [&](store::Conn& c) -> Result<std::string> {
    auto row = c.QueryRow("SELECT last_payload_json FROM order_hashes WHERE order_id = ?", id);
    if (!row) return std::unexpected(row.error());
    // The column holds either the packed blob of storeOrderHash or the empty text of a new row
    // from storeOrderState, so it is read through the codec and not as plain text.
    return store::StoredPayload(*row, 0);
  });
}

// Removing an id without a row succeeds as well. If a removed order is listed again, the gate
// counts it as new.
Status OrderState::remove(const Context& ctx, const std::string& id) const {
  return db_->With(ctx, [&](store::Conn& c) -> Status {
    auto r = c.Exec("DELETE FROM order_hashes WHERE order_id = ?", id);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

Result<int64_t> OrderState::Count(const Context& ctx) const {
  return db_->With(ctx, [&](store::Conn& c) -> Result<int64_t> {
    // COUNT(*) yields one row even for an empty table, so an error here is a real failure and not
    // a missing row.
    auto row = c.QueryRow("SELECT COUNT(*) FROM order_hashes");
    if (!row) return std::unexpected(row.error());
    return row->Int(0);
  });
}

}  // namespace tandril::sync

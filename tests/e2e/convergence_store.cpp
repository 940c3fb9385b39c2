/*
 * Reads and edits the service's SQLite database directly, so a test can compare what was stored as
 * sent, and what still waits, with what arrived elsewhere. Each public function opens its own
 * connection, which closes on return, and passes failures back as text instead of throwing. The
 * two readers share one row loop and turn stored text into JSON keyed by order id.
 */
#include "convergence_store.h"

#include <sqlite3.h>

#include <functional>
#include <memory>

#include "store/payload_codec.h"

namespace tandril::e2e::convergence {

namespace {

using json = nlohmann::json;
using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// Read-write even for reads: a killed service can leave a write-ahead log that
// only a writer may fold back.
std::expected<Db, std::string> open(const std::filesystem::path& file) {
  sqlite3* h = nullptr;
  const int rc = sqlite3_open_v2(file.string().c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  // Owns the handle before the result is checked, because SQLite usually hands one out even when
  // opening fails and it must still be closed.
  Db db(h, &sqlite3_close);
  if (rc != SQLITE_OK) return std::unexpected(file.string() + ": " + sqlite3_errstr(rc));
  sqlite3_busy_timeout(h, 5000);
  return db;
}

// Runs the query and hands each row to `row`.
std::expected<void, std::string> each(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return std::unexpected(sqlite3_errmsg(db));
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  // Finalized on the error path too, since a statement left open would make sqlite3_close refuse
  // to close the connection.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return std::unexpected(sqlite3_errmsg(db));
  return {};
}

std::string text(sqlite3_stmt* st, int col) {
  const auto* p = sqlite3_column_text(st, col);
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

}  // namespace

std::expected<std::map<std::string, json>, std::string> SentPayloads(const std::filesystem::path& file) {
  auto db = open(file);
  if (!db) return std::unexpected(db.error());
  std::map<std::string, json> out;
  auto done = each(db->get(), "SELECT order_id, last_payload_json FROM order_hashes", [&](sqlite3_stmt* st) {
    // Stored packed; rows of older versions hold the text.
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 1));
    auto payload = tandril::store::UnpackPayload(
        p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, 1))) : std::string_view());
    // Parsing doesn't throw: malformed text is kept as a discarded JSON value under its id, while
    // empty or unpackable payloads leave no entry.
    if (payload && !payload->empty()) out[text(st, 0)] = json::parse(*payload, nullptr, false);
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<std::map<std::string, std::vector<json>>, std::string> QueuedPayloads(const std::filesystem::path& file) {
  auto db = open(file);
  if (!db) return std::unexpected(db.error());
  std::map<std::string, std::vector<json>> out;
  auto done = each(db->get(), "SELECT payload_json FROM retry_queue", [&](sqlite3_stmt* st) {
    auto batch = json::parse(text(st, 0), nullptr, false);
    if (!batch.is_array()) return;
    // One row holds a batch, so rows [A, B] and [A] give A two payloads and B one. Elements
    // without a string id are skipped.
    for (auto& order : batch)
      if (order.is_object() && order.contains("id") && order["id"].is_string())
        out[order["id"].get<std::string>()].push_back(std::move(order));
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// The WHERE clause leaves entries already due untouched, so the returned count covers just those
// moved.
std::expected<int, std::string> MakeQueueDue(const std::filesystem::path& file) {
  auto db = open(file);
  if (!db) return std::unexpected(db.error());
  char* err = nullptr;
  if (sqlite3_exec(db->get(),
                   "UPDATE retry_queue SET next_retry_at = datetime('now', '-1 second') "
                   "WHERE next_retry_at > datetime('now', '-1 second')",
                   nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "update failed";
    sqlite3_free(err);
    return std::unexpected(message);
  }
  return sqlite3_changes(db->get());
}

}  // namespace tandril::e2e::convergence

/*
 * Brings a tenant's database file to the current schema, whether the file is new, older or already
 * up to date. Migrate holds the handle's lock for the whole run and goes from tables to missing
 * columns, to the indexes over those columns, to a one-time upgrade of old rows, and records the
 * version last. That order matters: the later steps read columns the earlier ones add, and
 * payloads are packed only after values have been read out of their text. The run is not one
 * transaction, so a step that was cut short is recognised by the state it left and taken up again
 * by the next run.
 */
#include "store/schema.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "store/payload_codec.h"

namespace tandril::store {

// Migrate runs this script on each call, also on files that already have the tables. IF NOT EXISTS
// leaves an existing table exactly as it is, so a column added here reaches older files only when
// columnMigrations lists it too. An index over such a column belongs in lateIndexes: on an older
// file the script would stop here with an unknown column.
const std::string_view schemaText = R"sql(
-- Sync state of one tenant. Timestamps made by the database come from
-- datetime('now'): UTC text YYYY-MM-DD HH:MM:SS. Times the program writes for
-- comparison with them (retry_queue.next_retry_at) use the same UTC form.

-- Last synced position per data stream.
CREATE TABLE IF NOT EXISTS sync_watermarks (
    source_name     TEXT PRIMARY KEY,                        -- stream: 'orders' ('inventory' is reserved, nothing writes it)
    watermark_value TEXT NOT NULL,                           -- RFC 3339: order creation time the next fetch starts from
    last_synced_at  TEXT NOT NULL DEFAULT (datetime('now')), -- when the watermark last moved
    total_synced    INTEGER NOT NULL DEFAULT 0               -- times the watermark was written (1 on insert, +1 per update); not an order count
);

-- Batches Veltra did not take, waiting for another attempt.
CREATE TABLE IF NOT EXISTS retry_queue (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    data_type     TEXT NOT NULL,                           -- stream: 'orders' ('inventory' is reserved)
    payload_json  TEXT NOT NULL,                           -- the batch: JSON array of Veltra order payloads
    attempts      INTEGER NOT NULL DEFAULT 0,              -- failed retry attempts so far
    max_attempts  INTEGER NOT NULL DEFAULT 10,             -- attempt limit; 0 = no limit (the program always writes 0 or 3)
    next_retry_at TEXT NOT NULL,                           -- UTC YYYY-MM-DD HH:MM:SS of the next attempt
    last_error    TEXT,                                    -- message of the last failure
    failure_kind  TEXT NOT NULL DEFAULT '',                -- 'validation' = refused by Veltra's schema (resending the same bytes
                                                           -- never cures it, so it gets few attempts); '' = failed on the way
    jtl_order_ids TEXT NOT NULL DEFAULT '',                -- JSON array of the JTL order ids in the batch, taken when written, so
                                                           -- recovery re-reads these orders even after an id prefix change;
                                                           -- '' for failures on the way
    app_version   TEXT NOT NULL DEFAULT '',                -- build that produced the payload: tells refusals of a since-fixed
                                                           -- build from those of the current one
    order_count   INTEGER NOT NULL DEFAULT -1,             -- orders the entry counts for (its JTL ids, else its payloads, at
                                                           -- least 1), so counting never reads a payload; -1 = not yet worked
                                                           -- out (rows of older versions until the upgrade fills it)
    created_at    TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at    TEXT NOT NULL DEFAULT (datetime('now'))
);
-- Only rows that can still be tried are looked up by due time.
CREATE INDEX IF NOT EXISTS idx_retry_queue_next_retry ON retry_queue(next_retry_at) WHERE attempts < max_attempts;
CREATE INDEX IF NOT EXISTS idx_retry_queue_data_type ON retry_queue(data_type);

-- The Veltra ids of the orders in each retry_queue entry, so that a newer send
-- finds the entries holding its orders without reading every payload.
CREATE TABLE IF NOT EXISTS retry_queue_orders (
    entry_id  INTEGER NOT NULL,                            -- retry_queue.id
    veltra_id TEXT NOT NULL                                -- the order's id in its payload
);
CREATE INDEX IF NOT EXISTS idx_retry_queue_orders_veltra ON retry_queue_orders(veltra_id);
CREATE INDEX IF NOT EXISTS idx_retry_queue_orders_entry ON retry_queue_orders(entry_id);
CREATE TRIGGER IF NOT EXISTS retry_queue_orders_gone AFTER DELETE ON retry_queue
BEGIN
    DELETE FROM retry_queue_orders WHERE entry_id = old.id;
END;

-- One row per JTL order that has been sent.
CREATE TABLE IF NOT EXISTS order_hashes (
    order_id           TEXT PRIMARY KEY,                        -- JTL order id in decimal
    hash               TEXT NOT NULL,                           -- full content fingerprint as last sent
    last_seen_at       TEXT NOT NULL DEFAULT (datetime('now')), -- when the row was last written
    order_status       INTEGER NOT NULL DEFAULT 0,              -- payment: 0 unpaid, 1 partly paid, 2 paid
    delivery_status    INTEGER NOT NULL DEFAULT 0,              -- delivery: 0 open, 1 complete, 2 partly delivered
    is_cancelled       INTEGER NOT NULL DEFAULT 0,              -- 1 when cancelled in JTL
    jtl_created_at     TEXT,                                    -- creation time in JTL as the shop's wall clock shows it (the
                                                                -- day ranges of the operator's re-exports compare with it)
    last_payload_json  TEXT,                                    -- last payload sent, so a cancellation can be a faithful copy;
                                                                -- a BLOB is the payload compressed (store/payload_codec.h)
    tier1_hash         TEXT NOT NULL DEFAULT '',                -- cheap fingerprint over the order list's fields: only orders
                                                                -- whose value moved get their line items fetched; '' = never
                                                                -- computed, forces a full check (rows of older versions)
    last_full_check_at TEXT,                                    -- when line items were last fetched and the full fingerprint
                                                                -- recomputed; drives the sweep for line edits the cheap
                                                                -- fingerprint cannot see; NULL = never
    jtl_created_unix   INTEGER                                  -- creation time in JTL, Unix seconds: bounds the re-check and
                                                                -- deletion check window, an instant like the window's start;
                                                                -- NULL = not known (rows of older versions without a payload)
);

-- Progress of the initial import. One row at most, so how far the import got is
-- never ambiguous. Kept apart from the watermark: the import's second pass reads
-- old orders and would move the watermark backwards.
CREATE TABLE IF NOT EXISTS import_state (
    id          INTEGER PRIMARY KEY CHECK (id = 1),
    phase       TEXT NOT NULL DEFAULT 'not_started', -- 'not_started', 'recent', 'backfill' or 'complete'
    horizon     TEXT,                                -- oldest order date to import; NULL = everything
    total_items INTEGER NOT NULL DEFAULT 0,          -- order count found by the discovery probe
    pass_page   INTEGER NOT NULL DEFAULT 0,          -- last page of the current pass both stored and pushed
    started_at  TEXT                                 -- when the import started
);

-- One row per schema version ever applied to this file.
CREATE TABLE IF NOT EXISTS schema_version (
    version    INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Each definition must match the column's definition in schemaText, or new and upgraded files
// differ. SQLite adds a NOT NULL column to a table only with a constant default that is not NULL,
// and existing rows then read as that default. For order_count this is the mark of work to do: old
// rows show -1, which fillRowsSQL looks for.
const std::vector<ColumnMigration>& columnMigrations() {
  static const std::vector<ColumnMigration> m = {
      {"order_hashes", "tier1_hash", "TEXT NOT NULL DEFAULT ''"},
      {"order_hashes", "last_full_check_at", "TEXT"},
      {"retry_queue", "failure_kind", "TEXT NOT NULL DEFAULT ''"},
      {"retry_queue", "jtl_order_ids", "TEXT NOT NULL DEFAULT ''"},
      {"retry_queue", "app_version", "TEXT NOT NULL DEFAULT ''"},
      {"retry_queue", "order_count", "INTEGER NOT NULL DEFAULT -1"},
      {"order_hashes", "jtl_created_unix", "INTEGER"},
  };
  return m;
}

namespace {

// Table and column names below come from the program's own list, never from outside.
Result<bool> hasColumn(Conn& c, std::string_view table, std::string_view column) {
  auto st = c.PrepareOnce(fmt::format("PRAGMA table_info({})", table));
  if (!st) return FailWrap(st.error(), fmt::format("table_info({})", table));
  for (;;) {
    auto row = st->Next();
    if (!row) return FailWrap(row.error(), fmt::format("scan table_info({})", table));
    if (!*row) return false;
    if (st->Text(1) == column) return true;  // columns: cid, name, type, notnull, dflt_value, pk
  }
}

// Indexes over columns that older databases gain only in the upgrade above.
constexpr std::string_view lateIndexes = R"sql(
-- Counting and finding due entries read this index only, never a payload.
CREATE INDEX IF NOT EXISTS idx_retry_queue_state
    ON retry_queue(data_type, max_attempts, attempts, next_retry_at, order_count);
CREATE INDEX IF NOT EXISTS idx_order_hashes_created ON order_hashes(jtl_created_unix);
)sql";

// What rows of older versions lack, worked out once from their payloads while
// those are still text.
constexpr std::string_view fillRowsSQL = R"sql(
INSERT INTO retry_queue_orders (entry_id, veltra_id)
    SELECT q.id, json_extract(e.value, '$.id')
      FROM retry_queue q,
           json_each(CASE WHEN json_valid(q.payload_json) AND json_type(q.payload_json) = 'array'
                          THEN q.payload_json ELSE '[]' END) e
     WHERE q.order_count < 0 AND e.type = 'object' AND json_type(e.value, '$.id') = 'text';
UPDATE retry_queue SET order_count = max(1, CASE
        WHEN json_valid(jtl_order_ids) AND json_type(jtl_order_ids) = 'array' AND json_array_length(jtl_order_ids) > 0
            THEN json_array_length(jtl_order_ids)
        WHEN json_valid(payload_json) AND json_type(payload_json) = 'array' THEN json_array_length(payload_json)
        ELSE 1 END)
    WHERE order_count < 0;
UPDATE order_hashes SET jtl_created_unix = json_extract(last_payload_json, '$.createdAt')
    WHERE jtl_created_unix IS NULL AND typeof(last_payload_json) = 'text' AND json_valid(last_payload_json)
      AND json_type(last_payload_json, '$.createdAt') = 'integer';
)sql";

// The stored payloads still held as text are packed, a slice per transaction,
// so the upgrade of a large file never holds much in memory.
Status packStoredPayloads(Conn& c) {
  // Counts rows looked at, not rows packed, so a transaction stays bounded even where few rows
  // need work.
  constexpr int64_t slice = 2000;
  int64_t packed = 0;
  // Going on by rowid rather than by OFFSET keeps each slice a direct seek. The rowids SQLite
  // hands out by itself start at 1, so 0 comes before the first row.
  int64_t after = 0;  // the last row looked at: each slice goes on from there
  for (;;) {
    if (auto st = c.Begin(); !st) return st;
    int64_t seen = 0;
    // The slice's work sits in a lambda so that each failure inside it, from reading or writing,
    // leaves through the single Rollback below.
    auto step = [&]() -> Status {
      // Holds only the packed bytes of one slice. The select's block ends before the updates
      // begin, so the table is not changed under a running scan.
      std::vector<std::pair<int64_t, std::string>> rows;
      {
        // The second column is 1 only for a text that is not empty; NULL, a BLOB and '' give 0. It
        // is selected rather than put in the WHERE so that skipped rows still count in seen and
        // move the position on. Rows packed by an interrupted run are BLOBs by now and are passed
        // over.
        auto st = c.Prepare(
            "SELECT rowid, typeof(last_payload_json) = 'text' AND last_payload_json != '', last_payload_json "
            "FROM order_hashes WHERE rowid > ? ORDER BY rowid LIMIT ?",
            after, slice);
        if (!st) return Fail(st.error());
        for (;;) {
          auto has = st->Next();
          if (!has) return Fail(has.error());
          if (!*has) break;
          ++seen;
          after = st->Int(0);
          // PackPayload may hand the text back unchanged when zlib fails. That still reads
          // correctly later, since UnpackPayload returns bytes without the format byte as they
          // are.
          if (st->Int(1)) rows.emplace_back(after, PackPayload(st->Text(2)));
        }
      }
      // The bytes must be bound as a Blob: StoredPayload decides by the column's type whether to
      // unpack, and packed bytes stored as text would be returned raw.
      for (const auto& [rowid, bytes] : rows)
        if (auto r = c.Exec("UPDATE order_hashes SET last_payload_json = ? WHERE rowid = ?", Blob{bytes}, rowid); !r)
          return Fail(r.error());
      packed += static_cast<int64_t>(rows.size());
      return {};
    };
    if (auto st = step(); !st) {
      c.Rollback();
      return st;
    }
    if (auto st = c.Commit(); !st) return st;
    // A slice that is not full was the last. With 4500 rows the slices see 2000, 2000 and 500, and
    // the third ends the loop; with exactly 4000 a third one sees 0 and ends it.
    if (seen < slice) break;
  }
  if (packed > 0) log::Info("schema migration: stored payloads packed", {{"orders", packed}});
  return {};
}

}  // namespace

Status Migrate(const Context& ctx, Database& db) {
  return db.With(ctx, [](Conn& c) -> Status {
    if (auto st = c.ExecScript(schemaText); !st) return FailWrap(st.error(), "apply schema");
    // On a new file the script above has just created all of these columns, so the loop only
    // checks.
    for (const auto& m : columnMigrations()) {
      auto has = hasColumn(c, m.table, m.column);
      if (!has) return Fail(has.error());
      if (*has) continue;
      auto st = c.PrepareOnce(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", m.table, m.column, m.definition));
      // Folds a failed prepare and a failed run into one Status, so both are reported with the
      // table and column they concern.
      Status run = st ? st->Run() : Status(std::unexpected(st.error()));
      if (!run) return FailWrap(run.error(), fmt::format("add column {}.{}", m.table, m.column));
      log::Info("schema migration: column added", {{"table", std::string(m.table)}, {"column", std::string(m.column)}});
    }
    // Must follow the loop: these indexes cover order_count and jtl_created_unix, which an older
    // file has only from here on.
    if (auto st = c.ExecScript(lateIndexes); !st) return FailWrap(st.error(), "create indexes");
    // The rows are upgraded once; the version row says it is done.
    int64_t upgraded = 0;
    {
      // COUNT gives a row even on an empty table, so ErrNoRows does not come up here. With >= a
      // file that records a higher version also counts as upgraded: versions 4 alone give 0 and
      // start the upgrade, a 6 gives 1 and skips it.
      auto done = c.QueryRow("SELECT COUNT(*) FROM schema_version WHERE version >= ?", currentSchemaVersion);
      if (!done) return FailWrap(done.error(), "read schema version");
      upgraded = done->Int(0);
    }
    if (upgraded == 0) {
      // The script's insert picks entries with order_count below 0 and its update ends that state,
      // so both must commit together. Nothing in retry_queue_orders forbids duplicates: if only
      // the insert were kept, the next run would add the same ids again.
      if (auto st = c.Begin(); !st) return FailWrap(st.error(), "upgrade rows");
      if (auto st = c.ExecScript(fillRowsSQL); !st) {
        c.Rollback();
        return FailWrap(st.error(), "upgrade rows");
      }
      if (auto st = c.Commit(); !st) return FailWrap(st.error(), "upgrade rows");
      // Comes after the fill has committed, because the fill reads createdAt from payloads of type
      // text only; packed first, old rows would keep jtl_created_unix NULL. It opens its own
      // transactions, so slices already committed survive a later failure.
      if (auto st = packStoredPayloads(c); !st) return FailWrap(st.error(), "pack stored payloads");
    }
    // Written last, so any failure above leaves the version unrecorded and the next run repeats
    // the row upgrade. OR IGNORE keeps the existing row, and with it the first applied_at, on
    // later runs.
    if (auto r = c.Exec("INSERT OR IGNORE INTO schema_version (version) VALUES (?)", currentSchemaVersion); !r)
      return FailWrap(r.error(), "record schema version");
    return {};
  });
}

}  // namespace tandril::store

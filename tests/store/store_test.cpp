/*
 * Runs the SQLite store against real database files: opening, schema upgrade, watermarks,
 * transactions and shared use by several threads. Each test works in its own temporary directory,
 * so no state passes from one to the next. The watermark and order tables exist only after
 * Migrate, which is why openMigrated does both steps, while tests of opening or upgrading call
 * Open themselves. Small helpers run plain SQL through Database::With, so results can be checked
 * in the tables and not only through the classes under test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "logging/log.h"
#include "store/database.h"
#include "store/payload_codec.h"
#include "store/schema.h"
#include "store/watermark.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::store {
namespace {

using tandril::testing::TempDir;

// EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a value.
// The text after << is evaluated only when the check fails, so error() is not called on a good
// result.
std::shared_ptr<Database> openMigrated(const TempDir& dir) {
  auto db = Open(dir.file("sync.db"));
  EXPECT_TRUE(db) << db.error().Message();
  auto st = Migrate(**db);
  EXPECT_TRUE(st) << st.error().Message();
  return *db;
}

// Reads the first column of one row. An SQL error is reported as a test failure with the
// statement, and -1 comes back, a number that no caller here expects.
int64_t queryInt(Database& db, const std::string& sql) {
  auto r = db.With(Context::Background(), [&](Conn& c) -> Result<int64_t> {
    auto row = c.QueryRow(sql);
    // The row and the callback have different result types, so the error has to be wrapped again
    // to be passed on.
    if (!row) return std::unexpected(row.error());
    return row->Int(0);
  });
  EXPECT_TRUE(r) << sql << ": " << r.error().Message();
  return r.value_or(-1);
}

// Works like queryInt for text; "?" stands for a failed query.
std::string queryText(Database& db, const std::string& sql) {
  auto r = db.With(Context::Background(), [&](Conn& c) -> Result<std::string> {
    auto row = c.QueryRow(sql);
    if (!row) return std::unexpected(row.error());
    return row->Text(0);
  });
  EXPECT_TRUE(r) << sql << ": " << r.error().Message();
  return r.value_or("?");
}

// Runs a script, which may hold several statements, as oldSchema does. The status goes back
// unchecked because some tests need the statement to fail.
Status exec(Database& db, const std::string& sql) {
  return db.With(Context::Background(), [&](Conn& c) { return c.ExecScript(sql); });
}

TEST(Open, UsesWriteAheadLogAndBusyTimeout) {
  TempDir dir;
  auto db = Open(dir.file("sync.db"));
  ASSERT_TRUE(db) << db.error().Message();
  EXPECT_EQ(queryText(**db, "PRAGMA journal_mode"), "wal");
  // SQLite keeps the busy timeout per connection and in milliseconds, so it has to be read through
  // the handle that Open returned. The journal mode, in contrast, is remembered in the file.
  EXPECT_EQ(queryInt(**db, "PRAGMA busy_timeout"), 5000);
}

TEST(Open, FileThatIsNotADatabaseFails) {
  TempDir dir;
  {
    std::FILE* f = std::fopen(dir.file("sync.db").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // SQLite recognises a database by its header, which this block of letters lacks. It looks at
    // the file only on first access, so a bare open call would still succeed; the error must come
    // out of Open itself, not out of a later query.
    std::string junk(4096, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  auto db = Open(dir.file("sync.db"));
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Message().starts_with("open sqlite: ")) << db.error().Message();

  // SQLite creates a missing file but not the directories above it.
  auto missingDir = Open(dir.file("no/such/dir/sync.db"));
  ASSERT_FALSE(missingDir);
  EXPECT_TRUE(missingDir.error().Message().starts_with("open sqlite: ")) << missingDir.error().Message();
}

TEST(Open, ClosedHandleFailsWithClosedError) {
  TempDir dir;
  auto db = openMigrated(dir);
  ASSERT_TRUE(db->Close());
  // A second Close is allowed and succeeds as well.
  ASSERT_TRUE(db->Close());
  WatermarkManager wm(db);
  auto got = wm.Get(Context::Background(), "orders");
  ASSERT_FALSE(got);
  // Is() compares the kind of error, so the test does not depend on the wording around it.
  EXPECT_TRUE(Is(got.error(), ErrClosed()));
}

// A new file gets the current layout directly: its version table holds just the row for 5, with no
// rows for the versions before it.
TEST(Migrate, NewFileGetsFullSchemaAndOneVersionRow) {
  TempDir dir;
  auto db = openMigrated(dir);
  for (const char* table : {"sync_watermarks", "retry_queue", "order_hashes", "import_state", "schema_version"})
    EXPECT_EQ(queryInt(*db, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='{}'", table)),
              1)
        << table;
  EXPECT_EQ(queryInt(*db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                     "('idx_retry_queue_next_retry', 'idx_retry_queue_data_type')"),
            2);
  // The due-time index is partial: only rows that can still be tried.
  EXPECT_NE(queryText(*db, "SELECT sql FROM sqlite_master WHERE name='idx_retry_queue_next_retry'")
                .find("WHERE attempts < max_attempts"),
            std::string::npos);
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(queryInt(*db, "SELECT version FROM schema_version"), 5);
}

// The layout of a version 3 database: the five newer columns are missing.
constexpr const char* oldSchema = R"sql(
CREATE TABLE sync_watermarks (source_name TEXT PRIMARY KEY, watermark_value TEXT NOT NULL,
  last_synced_at TEXT NOT NULL DEFAULT (datetime('now')), total_synced INTEGER NOT NULL DEFAULT 0);
CREATE TABLE retry_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, data_type TEXT NOT NULL, payload_json TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0, max_attempts INTEGER NOT NULL DEFAULT 10, next_retry_at TEXT NOT NULL,
  last_error TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE order_hashes (order_id TEXT PRIMARY KEY, hash TEXT NOT NULL,
  last_seen_at TEXT NOT NULL DEFAULT (datetime('now')), order_status INTEGER NOT NULL DEFAULT 0,
  delivery_status INTEGER NOT NULL DEFAULT 0, is_cancelled INTEGER NOT NULL DEFAULT 0, jtl_created_at TEXT,
  last_payload_json TEXT);
CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO schema_version (version) VALUES (3);
INSERT INTO order_hashes (order_id, hash) VALUES ('17', 'abc');
INSERT INTO order_hashes (order_id, hash, jtl_created_at, last_payload_json)
  VALUES ('18', 'def', '2024-03-01 10:00:00', '{"id":"18","createdAt":1709283600,"lineItems":[]}');
INSERT INTO retry_queue (data_type, payload_json, next_retry_at) VALUES ('orders', '[]', '2024-01-01 00:00:00');
INSERT INTO retry_queue (data_type, payload_json, next_retry_at)
  VALUES ('orders', '[{"id":"A-1"},{"id":"A-2"}]', '2024-01-01 00:00:00');
)sql";

// Covers the whole upgrade from version 3: columns are added, existing rows get defaults, missing
// values are worked out from stored payloads, and the payloads are packed. Order 17 has no payload
// and order 18 has one, so both paths are taken.
TEST(Migrate, OldDatabaseGainsTheNewColumnsAndItsRowsAreUpgraded) {
  TempDir dir;
  {
    // The old file is built in its own block, so this handle is gone before the file is opened
    // again for the upgrade.
    auto old = Open(dir.file("sync.db"));
    ASSERT_TRUE(old);
    ASSERT_TRUE(exec(**old, oldSchema));
  }
  auto db = Open(dir.file("sync.db"));
  ASSERT_TRUE(db);
  // The capture must exist before Migrate runs, or the messages checked below would be missed.
  log::Capture cap;
  ASSERT_TRUE(Migrate(**db));

  auto added = cap.Find("schema migration: column added");
  // The list is compared index by index, so it also fixes the order in which the upgrade adds the
  // columns. A new column has to be entered at the place where the upgrade adds it.
  const std::pair<const char*, const char*> want[] = {
      {"order_hashes", "tier1_hash"},      {"order_hashes", "last_full_check_at"}, {"retry_queue", "failure_kind"},
      {"retry_queue", "jtl_order_ids"},    {"retry_queue", "app_version"},         {"retry_queue", "order_count"},
      {"order_hashes", "jtl_created_unix"}};
  ASSERT_EQ(added.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(added[i].level, log::Level::Info);
    EXPECT_EQ(added[i].Text("table"), want[i].first);
    EXPECT_EQ(added[i].Text("column"), want[i].second);
  }
  // Existing rows carry the defaults of the new columns.
  EXPECT_EQ(queryText(**db, "SELECT tier1_hash FROM order_hashes WHERE order_id = '17'"), "");
  EXPECT_EQ(queryInt(**db, "SELECT last_full_check_at IS NULL FROM order_hashes"), 1);
  EXPECT_EQ(queryInt(**db,
                     "SELECT COUNT(*) FROM retry_queue WHERE failure_kind = '' AND jtl_order_ids = '' "
                     "AND app_version = ''"),
            2);
  // What the rows lack is worked out from their payloads: the queue's order
  // counts and ids, the creation instant; the payload is packed.
  EXPECT_EQ(queryText(**db, "SELECT group_concat(n) FROM (SELECT order_count AS n FROM retry_queue ORDER BY id)"),
            "1,2");
  // Only the second queue row has ids to contribute; the empty array adds none.
  EXPECT_EQ(queryText(**db, "SELECT group_concat(v) FROM (SELECT veltra_id AS v FROM retry_queue_orders ORDER BY v)"),
            "A-1,A-2");
  // The text column of order 18 says 10:00:00, which read as UTC would be 1709287200. The expected
  // number is the createdAt of the payload, one hour less.
  EXPECT_EQ(queryInt(**db, "SELECT jtl_created_unix FROM order_hashes WHERE order_id = '18'"), 1709283600);
  EXPECT_EQ(queryInt(**db, "SELECT jtl_created_unix IS NULL FROM order_hashes WHERE order_id = '17'"), 1);
  // The old script inserted this payload as text, so the type blob shows that the row was
  // rewritten in packed form.
  EXPECT_EQ(queryText(**db, "SELECT typeof(last_payload_json) FROM order_hashes WHERE order_id = '18'"), "blob");
  EXPECT_EQ(cap.Find("schema migration: stored payloads packed").size(), 1u);
  auto packed = (*db)->With(Context::Background(), [&](Conn& c) -> Result<std::string> {
    auto row = c.QueryRow("SELECT last_payload_json FROM order_hashes WHERE order_id = '18'");
    if (!row) return std::unexpected(row.error());
    // StoredPayload turns the column back into the original text, which must match what the old
    // script inserted byte for byte.
    return StoredPayload(*row, 0);
  });
  ASSERT_TRUE(packed) << packed.error().Message();
  EXPECT_EQ(*packed, R"({"id":"18","createdAt":1709283600,"lineItems":[]})");
  // The old version row stays, the current one joins it; the missing table is created.
  EXPECT_EQ(queryInt(**db, "SELECT COUNT(*) FROM schema_version"), 2);
  EXPECT_EQ(queryInt(**db, "SELECT MAX(version) FROM schema_version"), 5);
  EXPECT_EQ(queryInt(**db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'import_state'"), 1);
}

TEST(Migrate, SecondRunAddsAndLogsNothing) {
  TempDir dir;
  auto db = openMigrated(dir);
  // The snapshot and the capture both come after the first migration, so whatever differs or is
  // logged from here on comes from the second run alone.
  auto schemaBefore = queryText(*db, "SELECT group_concat(sql, ';') FROM sqlite_master");
  log::Capture cap;
  ASSERT_TRUE(Migrate(*db));
  EXPECT_TRUE(cap.Find("schema migration: column added").empty());
  EXPECT_TRUE(cap.Find("schema migration: stored payloads packed").empty());
  EXPECT_EQ(queryText(*db, "SELECT group_concat(sql, ';') FROM sqlite_master"), schemaBefore);
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM schema_version"), 1);
}

TEST(Migrate, BrokenTableStopsWithItsPrefix) {
  TempDir dir;
  auto db = Open(dir.file("sync.db"));
  ASSERT_TRUE(db);
  // A view named like a table cannot be altered: the upgrade fails and says where.
  ASSERT_TRUE(exec(**db, "CREATE VIEW order_hashes AS SELECT 1 AS order_id"));
  auto st = Migrate(**db);
  ASSERT_FALSE(st);
  // A match of rfind at position 0 means that the message starts with this text; the SQLite reason
  // follows it.
  EXPECT_EQ(st.error().Message().rfind("add column order_hashes.tier1_hash: ", 0), 0u) << st.error().Message();
}

TEST(Migrate, ImportStateHoldsOneRowOnly) {
  TempDir dir;
  auto db = openMigrated(dir);
  // Only the id is given, so the phase read next is the default of the column.
  ASSERT_TRUE(exec(*db, "INSERT INTO import_state (id) VALUES (1)"));
  EXPECT_EQ(queryText(*db, "SELECT phase FROM import_state"), "not_started");
  auto st = exec(*db, "INSERT INTO import_state (id, phase) VALUES (2, 'recent')");
  ASSERT_FALSE(st);
  // Id 2 is not taken yet, so this is no duplicate key. The word CHECK in the message confirms
  // that the table's own condition refused the row.
  EXPECT_EQ(SqliteCode(st.error()), SQLITE_CONSTRAINT);
  EXPECT_NE(st.error().Message().find("CHECK"), std::string::npos) << st.error().Message();
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM import_state"), 1);
}

TEST(Watermark, MissingIsEmptyAndWritesAreCounted) {
  TempDir dir;
  auto db = openMigrated(dir);
  WatermarkManager wm(db);
  auto ctx = Context::Background();
  auto got = wm.Get(ctx, "orders");
  ASSERT_TRUE(got) << got.error().Message();
  // A source that was never written is no error: Get succeeds with an empty string, and callers
  // have to treat that as having no watermark yet.
  EXPECT_EQ(*got, "");

  ASSERT_TRUE(wm.Update(ctx, "orders", "2024-05-01T10:00:00+02:00"));
  EXPECT_EQ(queryInt(*db, "SELECT total_synced FROM sync_watermarks WHERE source_name = 'orders'"), 1);
  // The second update changes the existing row: the count goes from 1 to 2 and the newer value
  // replaces the older. The value is plain text and comes back with its time zone offset
  // unchanged.
  ASSERT_TRUE(wm.Update(ctx, "orders", "2024-05-02T10:00:00+02:00"));
  EXPECT_EQ(queryInt(*db, "SELECT total_synced FROM sync_watermarks WHERE source_name = 'orders'"), 2);
  EXPECT_EQ(*wm.Get(ctx, "orders"), "2024-05-02T10:00:00+02:00");
  // Streams are apart.
  EXPECT_EQ(*wm.Get(ctx, "inventory"), "");
  // Both sides are computed inside SQLite in the same fixed-width UTC format, so comparing them as
  // text also compares the times. The minute leaves room for a slow run.
  EXPECT_EQ(queryInt(*db, "SELECT last_synced_at >= datetime('now', '-1 minute') FROM sync_watermarks"), 1);
}

TEST(Watermark, FailuresCarryThePrefixAndSource) {
  TempDir dir;
  auto db = Open(dir.file("sync.db"));  // no schema: the table is missing
  ASSERT_TRUE(db);
  WatermarkManager wm(*db);
  auto got = wm.Get(Context::Background(), "orders");
  ASSERT_FALSE(got);
  // The message is compared in full: the operation, the source and then the plain SQLite error.
  EXPECT_EQ(got.error().Message(), "get watermark for orders: no such table: sync_watermarks");
  auto st = wm.Update(Context::Background(), "orders", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "update watermark for orders: no such table: sync_watermarks");
}

TEST(Database, CancelledContextRunsNothing) {
  TempDir dir;
  auto db = openMigrated(dir);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The context is cancelled before the call, so Update must give up without writing.
  cancel();
  WatermarkManager wm(db);
  auto st = wm.Update(ctx, "orders", "x");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled()));
  // The check needs a fresh context, since the cancelled one would stop the read too. The empty
  // value shows that nothing was stored.
  EXPECT_EQ(*wm.Get(Context::Background(), "orders"), "");
}

TEST(Database, FailedTransactionLeavesNoTrace) {
  TempDir dir;
  auto db = openMigrated(dir);
  auto ctx = Context::Background();
  // Returning an error is what makes Transaction roll back. Both inserts succeed inside the
  // callback, yet neither row remains, and "boom" reaches the caller without a prefix.
  Status st = db->Transaction(ctx, [](Conn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO order_hashes (order_id, hash) VALUES (?, ?)", "1", "h1"); !r)
      return std::unexpected(r.error());
    // Inner step commits as a savepoint, the outer failure still undoes it.
    Status inner = Status{};
    if (auto r = c.Exec("INSERT INTO order_hashes (order_id, hash) VALUES (?, ?)", "2", "h2"); !r)
      inner = Fail(r.error());
    if (!inner) return inner;
    return Fail("boom");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "boom");
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM order_hashes"), 0);

  // A failing savepoint rolls back only its own part.
  st = db->Transaction(ctx, [&](Conn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO order_hashes (order_id, hash) VALUES (?, ?)", "1", "h1"); !r)
      return std::unexpected(r.error());
    // The nested call uses the same Database while the outer transaction is still open, so it has
    // to join that transaction; waiting for the outer one to end would block forever.
    Status inner = db->Transaction(ctx, [](Conn& c2) -> Status {
      if (auto r = c2.Exec("INSERT INTO order_hashes (order_id, hash) VALUES (?, ?)", "2", "h2"); !r)
        return std::unexpected(r.error());
      return Fail("inner failed");
    });
    EXPECT_FALSE(inner);
    // The outer callback ignores the inner failure and reports success, so its own insert is
    // committed. Row 1 stays and row 2 is gone; returning the inner error here would undo both.
    return {};
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(queryText(*db, "SELECT group_concat(order_id) FROM order_hashes"), "1");
}

TEST(Database, ConcurrentWritersAreSerialised) {
  TempDir dir;
  auto db = openMigrated(dir);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto r = db->With(Context::Background(), [&](Conn& c) {
          // Each thread has its own range of ids, for example 3000 to 3049 for t = 3. No two
          // inserts share a primary key, so a failure can only come from the concurrent access.
          return c.Exec("INSERT INTO order_hashes (order_id, hash) VALUES (?, 'h')", std::to_string(t * 1000 + i));
        });
        EXPECT_TRUE(r) << r.error().Message();
      }
    });
  }
  // Joining first makes sure that all inserts are finished before counting: 4 threads with 50 rows
  // each make 200.
  for (auto& th : threads) th.join();
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM order_hashes"), 200);
}

TEST(Database, ValuesAreBoundNotSpliced) {
  TempDir dir;
  auto db = openMigrated(dir);
  WatermarkManager wm(db);
  // Spliced into the SQL, the quote would end the string literal and the rest would run as a DROP
  // TABLE statement. Bound as a parameter it is ordinary text, used here both as source name and
  // as value.
  const std::string hostile = "x'); DROP TABLE sync_watermarks; --";
  ASSERT_TRUE(wm.Update(Context::Background(), hostile, hostile));
  EXPECT_EQ(*wm.Get(Context::Background(), hostile), hostile);
  // The count also proves that the table still exists, since the query would fail without it.
  EXPECT_EQ(queryInt(*db, "SELECT COUNT(*) FROM sync_watermarks"), 1);
}

}  // namespace
}  // namespace tandril::store

// Shared helpers of the sync tests: a clock the test moves and a migrated
// database in a temp directory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/clock.h"
#include "core/time.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/env.h"
#include "support/fake_time.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::testing {

// The file name is fixed, so a second call with the same directory opens the same database, not a
// fresh one.
inline std::shared_ptr<store::Database> OpenMigrated(const TempDir& dir) {
  auto db = store::Open(dir.file("sync.db"));
  EXPECT_TRUE(db) << db.error().Message();
  auto st = store::Migrate(**db);
  EXPECT_TRUE(st) << st.error().Message();
  return *db;
}

// Reads column 0 of the query's row. The branch has to be if constexpr, because for one T both
// returns would not convert to Result<T>.
template <typename T>
T QueryOne(store::Database& db, const std::string& sql) {
  auto r = db.With(Context::Background(), [&](store::Conn& c) -> Result<T> {
    auto row = c.QueryRow(sql);
    if (!row) return std::unexpected(row.error());
    if constexpr (std::is_same_v<T, std::string>)
      return row->Text(0);
    else
      return row->Int(0);
  });
  EXPECT_TRUE(r) << sql << ": " << r.error().Message();
  // A failed query is recorded as a test failure and yields 0 or an empty string, so the caller
  // carries on.
  return r.value_or(T{});
}

// ASSERT_TRUE needs a void function and leaves only this one; the calling test goes on after a
// failed script.
inline void ExecSQL(store::Database& db, const std::string& sql) {
  auto st = db.With(Context::Background(), [&](store::Conn& c) { return c.ExecScript(sql); });
  ASSERT_TRUE(st) << sql << ": " << st.error().Message();
}

}  // namespace tandril::testing

/*
 * Wraps an SQLite connection with a cache of prepared statements and nested transactions. A
 * statement is lent out by checkout, marked as in use, and becomes available again through
 * giveBack. Begin, Commit and Rollback share depth_, which decides whether a level is a real
 * transaction or a savepoint.
 */
#include "store/connection.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace tandril::store {

Conn::~Conn() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
}

Error Conn::LastError() const { return NewSqliteError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

Status Conn::ExecScript(std::string_view sql) {
  // sqlite3_exec needs a terminating null, which a string_view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string m = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return std::unexpected(NewSqliteError(std::move(m), sqlite3_extended_errcode(db_)));
}

Result<Stmt> Conn::checkout(std::string_view sql, bool cache) {
  std::string key(sql);
  if (cache) {
    auto it = cache_.find(key);
    if (it != cache_.end() && !it->second.inUse) {
      it->second.inUse = true;
      return Stmt(this, it->second.stmt, true);
    }
    if (it != cache_.end()) cache = false;  // in use further up the stack: a one-off copy
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), cache ? SQLITE_PREPARE_PERSISTENT : 0, &st,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(LastError());
  }
  // Blank or comment-only SQL compiles without an error but yields no statement.
  if (!st) return std::unexpected(NewSqliteError("empty statement", SQLITE_MISUSE));
  if (cache) {
    // The key is copied here first, since the next line moves it away.
    cache_[key] = Cached{st, true};
    cachedSQL_[st] = std::move(key);
  }
  return Stmt(this, st, cache);
}

void Conn::giveBack(sqlite3_stmt* st) {
  auto it = cachedSQL_.find(st);
  if (it == cachedSQL_.end()) return;
  cache_[it->second].inUse = false;
}

int64_t Conn::Changes() const { return sqlite3_changes64(db_); }
int64_t Conn::LastInsertID() const { return sqlite3_last_insert_rowid(db_); }
bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Status Conn::Begin() {
  // IMMEDIATE takes the write lock at once instead of at the first write. Nested calls run BEGIN,
  // SAVEPOINT sp1, SAVEPOINT sp2.
  Status st = depth_ == 0 ? ExecScript("BEGIN IMMEDIATE") : ExecScript(fmt::format("SAVEPOINT sp{}", depth_));
  if (!st) return std::unexpected(Wrap(st.error(), "begin transaction"));
  ++depth_;
  return {};
}

Status Conn::Commit() {
  if (depth_ == 0) return std::unexpected(Error("commit: no transaction"));
  // Lowered first to get the name Begin used: at depth 2 this releases sp1.
  --depth_;
  Status st = depth_ == 0 ? ExecScript("COMMIT") : ExecScript(fmt::format("RELEASE sp{}", depth_));
  if (!st) {
    // The level is still open after a failure, so the depth is restored for Rollback to undo it.
    ++depth_;
    Rollback();
    return std::unexpected(Wrap(st.error(), "commit"));
  }
  return {};
}

void Conn::Rollback() {
  if (depth_ == 0) return;
  // ROLLBACK TO undoes the changes but keeps the savepoint, so a RELEASE has to follow.
  --depth_;
  if (depth_ == 0) {
    // Harmless when SQLite already rolled back on its own (after some errors it does).
    if (InTransaction()) (void)ExecScript("ROLLBACK");
  } else {
    (void)ExecScript(fmt::format("ROLLBACK TO sp{0}; RELEASE sp{0}", depth_));
  }
}

}  // namespace tandril::store

// The one SQLite connection of a tenant's database. A Conn is only handed out
// by Database::With / Database::Transaction, which hold the handle's lock, so
// everything done through it runs alone on the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "store/sqlite_error.h"
#include "store/statement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tandril::store {

class Conn {
 public:
  explicit Conn(sqlite3* db) : db_(db) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Runs a script of statements without parameters (schema text, pragmas).
  Status ExecScript(std::string_view sql);

  // A prepared statement from the cache (prepared on first use) with `args` bound.
  // A statement that is already checked out is prepared anew for this use.
  template <typename... A>
  Result<Stmt> Prepare(std::string_view sql, const A&... args) {
    auto st = checkout(sql, true);
    if (!st) return st;
    if (auto b = st->BindAll(args...); !b) return std::unexpected(b.error());
    return st;
  }
  // Same, without keeping the statement (SQL text built at run time).
  template <typename... A>
  Result<Stmt> PrepareOnce(std::string_view sql, const A&... args) {
    auto st = checkout(sql, false);
    if (!st) return st;
    if (auto b = st->BindAll(args...); !b) return std::unexpected(b.error());
    return st;
  }

  // Runs a statement to its end; gives the number of rows it changed.
  template <typename... A>
  Result<int64_t> Exec(std::string_view sql, const A&... args) {
    auto st = Prepare(sql, args...);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->Run(); !r) return std::unexpected(r.error());
    return Changes();
  }

  // Runs a query expected to give a row; ErrNoRows (unwrapped) when it gives none.
  // The statement stays positioned on the row for reading.
  template <typename... A>
  Result<Stmt> QueryRow(std::string_view sql, const A&... args) {
    auto st = Prepare(sql, args...);
    if (!st) return st;
    auto has = st->Next();
    if (!has) return std::unexpected(has.error());
    if (!*has) return std::unexpected(ErrNoRows());
    return st;
  }

  int64_t Changes() const;
  int64_t LastInsertID() const;
  bool InTransaction() const;
  sqlite3* Raw() const { return db_; }

  // Transactions nest: the outer one is BEGIN IMMEDIATE, inner ones are savepoints.
  Status Begin();
  Status Commit();
  void Rollback();

  Error LastError() const;

 private:
  friend class Stmt;
  Result<Stmt> checkout(std::string_view sql, bool cache);
  void giveBack(sqlite3_stmt* st);

  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  sqlite3* db_;
  std::unordered_map<std::string, Cached> cache_;
  std::unordered_map<sqlite3_stmt*, std::string> cachedSQL_;
  int depth_ = 0;
};

}  // namespace tandril::store

// A tenant's database handle: one SQLite connection behind a lock, so that the
// engine's cycle, its pollers and its fetch tasks run their statements one
// after the other. Open it with Open, share it as std::shared_ptr.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "store/connection.h"
#include "store/sqlite_error.h"

namespace tandril::store {

// How long a statement waits for a lock held by another connection.
inline constexpr int busyTimeoutMillis = 5000;

class Database {
 public:
  explicit Database(std::string path, sqlite3* handle);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  const std::string& Path() const { return path_; }

  // Runs fn(Conn&) alone on the connection and returns what it returns (a Result
  // or Status). A nested call from inside fn on the same thread joins the outer one.
  template <typename F>
  auto With(const Context& ctx, F&& fn) -> std::invoke_result_t<F, Conn&> {
    using R = std::invoke_result_t<F, Conn&>;
    if (auto e = ctx.Err()) return R(std::unexpected(*e));
    std::lock_guard lock(mu_);
    if (!conn_) return R(std::unexpected(ErrClosed()));
    return std::forward<F>(fn)(*conn_);
  }

  // Runs fn(Conn&) in one transaction: committed when fn succeeds, rolled back
  // when it fails. Inside another transaction it becomes a savepoint.
  template <typename F>
  auto Transaction(const Context& ctx, F&& fn) -> std::invoke_result_t<F, Conn&> {
    using R = std::invoke_result_t<F, Conn&>;
    return With(ctx, [&](Conn& c) -> R {
      if (auto b = c.Begin(); !b) return R(std::unexpected(b.error()));
      R r = fn(c);
      if (!r) {
        c.Rollback();
        return r;
      }
      if (auto cm = c.Commit(); !cm) return R(std::unexpected(cm.error()));
      return r;
    });
  }

  // Closes the connection; later calls fail with ErrClosed. Safe to call twice.
  Status Close();

 private:
  std::string path_;
  std::recursive_mutex mu_;
  std::unique_ptr<Conn> conn_;
};

// Opens (creating when missing) the database file with write-ahead logging and
// a 5000 ms busy timeout. Failure: "open sqlite: %w".
Result<std::shared_ptr<Database>> Open(const std::string& path);

}  // namespace tandril::store

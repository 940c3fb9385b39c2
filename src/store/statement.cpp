/*
 * Carries one SQLite statement from binding through stepping to reading columns. Parameters are
 * bound before the first step, and columns hold a row only after Next gave true. Failures are read
 * from the connection, so it must outlive the handle. Ownership moves with the handle, and the
 * last holder returns or finalizes the statement.
 */
#include "store/statement.h"

#include <sqlite3.h>

#include "store/connection.h"

namespace tandril::store {

Stmt::Stmt(Stmt&& o) noexcept : conn_(o.conn_), st_(o.st_), cached_(o.cached_) {
  o.conn_ = nullptr;
  o.st_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The statement held so far goes first; overwriting the pointer would leak it.
    release();
    conn_ = o.conn_;
    st_ = o.st_;
    cached_ = o.cached_;
    o.conn_ = nullptr;
    o.st_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { release(); }

void Stmt::release() {
  // Null after a move or an earlier release, so a statement is given up once.
  if (!st_) return;
  if (cached_ && conn_) {
    // Reset ends the run, so an idle cached statement holds no read open; it keeps the bindings,
    // which need their own call.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    conn_->giveBack(st_);
  } else {
    sqlite3_finalize(st_);
  }
  st_ = nullptr;
  conn_ = nullptr;
}

Error Stmt::lastError() const { return conn_->LastError(); }

static Status bound(int rc, const Conn* conn) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(conn->LastError());
}

Status Stmt::Bind(int i, std::nullptr_t) { return bound(sqlite3_bind_null(st_, i), conn_); }
Status Stmt::Bind(int i, int64_t v) { return bound(sqlite3_bind_int64(st_, i, v), conn_); }
Status Stmt::Bind(int i, double v) { return bound(sqlite3_bind_double(st_, i, v), conn_); }
Status Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end before the step.
  return bound(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8), conn_);
}

Status Stmt::Bind(int i, const Blob& v) {
  return bound(sqlite3_bind_blob64(st_, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT), conn_);
}

Result<bool> Stmt::Next() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(lastError());
}

Status Stmt::Run() {
  for (;;) {
    auto r = Next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::Float(int col) const { return sqlite3_column_double(st_, col); }

std::string Stmt::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  if (!p) return {};
  // The length is asked after the text call, which may convert the value to UTF-8 and change its
  // size; embedded zero bytes survive.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

bool Stmt::IsBlob(int col) const { return sqlite3_column_type(st_, col) == SQLITE_BLOB; }

std::string_view Stmt::Bytes(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  // SQLite gives null for a zero-length blob too, so only IsNull tells it from NULL.
  if (!p) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col))};
}

std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

std::optional<int64_t> Stmt::OptInt(int col) const {
  // Int would turn NULL into 0.
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}

}  // namespace tandril::store

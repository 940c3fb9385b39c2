// A prepared statement checked out of a connection: bind, step, read columns.
// When the handle goes away the statement is reset and its bindings cleared, so
// a cached statement is ready for its next use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"

struct sqlite3_stmt;

namespace tandril::store {

class Conn;

// Bytes bound as a BLOB rather than text.
struct Blob {
  std::string_view bytes;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1.
  Status Bind(int i, std::nullptr_t);
  Status Bind(int i, int64_t v);
  Status Bind(int i, double v);
  Status Bind(int i, std::string_view v);
  Status Bind(int i, const std::string& v) { return Bind(i, std::string_view(v)); }
  Status Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Status Bind(int i, const Blob& v);
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, int64_t>) Status Bind(int i, T v) {
    return Bind(i, static_cast<int64_t>(v));
  }
  template <typename T>
  Status Bind(int i, const std::optional<T>& v) {
    return v ? Bind(i, *v) : Bind(i, nullptr);
  }
  template <typename... A>
  Status BindAll(const A&... args) {
    int i = 0;
    Status st;
    ((st = st ? Bind(++i, args) : st), ...);
    return st;
  }

  // Steps once: true with a row to read, false when the statement has run to its end.
  Result<bool> Next();
  // Runs to the end, ignoring any rows.
  Status Run();

  // Columns are numbered from 0.
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Float(int col) const;
  std::string Text(int col) const;  // NULL gives ""
  std::optional<std::string> OptText(int col) const;
  std::optional<int64_t> OptInt(int col) const;
  bool IsBlob(int col) const;
  // The column's bytes as they are stored, valid until the next step.
  std::string_view Bytes(int col) const;

 private:
  friend class Conn;
  Stmt(Conn* conn, sqlite3_stmt* st, bool cached) : conn_(conn), st_(st), cached_(cached) {}
  void release();
  Error lastError() const;
  Conn* conn_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  bool cached_ = false;
};

}  // namespace tandril::store

/*
 * Builds the errors this layer reports and finds SQLite's primary code again in an error chain.
 */
#include "store/sqlite_error.h"

namespace tandril::store {

const Error& ErrNoRows() {
  static const Error e("sql: no rows in result set");
  return e;
}

const Error& ErrClosed() {
  static const Error e("sql: database is closed");
  return e;
}

Error NewSqliteError(std::string message, int extendedCode) {
  // The low byte is the primary code: 275 (SQLITE_CONSTRAINT_CHECK) gives 19 (SQLITE_CONSTRAINT).
  return Error::WithDetail(std::move(message), SqliteError{extendedCode & 0xff, extendedCode});
}

int SqliteCode(const Error& err) {
  const auto* d = As<SqliteError>(err);
  return d ? d->code : 0;
}

}  // namespace tandril::store

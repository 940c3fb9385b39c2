#include "store/database.h"

#include <sqlite3.h>

namespace tandril::store {

Database::Database(std::string path, sqlite3* handle) : path_(std::move(path)), conn_(std::make_unique<Conn>(handle)) {}

Database::~Database() { (void)Close(); }

Status Database::Close() {
  std::lock_guard lock(mu_);
  if (!conn_) return {};
  sqlite3* h = conn_->Raw();
  conn_.reset();  // finalizes the cached statements first
  if (int rc = sqlite3_close_v2(h); rc != SQLITE_OK) return Fail(NewSqliteError(sqlite3_errstr(rc), rc));
  return {};
}

Result<std::shared_ptr<Database>> Open(const std::string& path) {
  sqlite3* h = nullptr;
  // The file name is taken literally (no URI parsing), and the lock of Database
  // serialises all use, so SQLite's own connection mutex is not needed.
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e =
        h ? NewSqliteError(sqlite3_errmsg(h), sqlite3_extended_errcode(h)) : NewSqliteError(sqlite3_errstr(rc), rc);
    sqlite3_close_v2(h);
    return FailWrap(e, "open sqlite");
  }
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_timeout(h, busyTimeoutMillis);
  auto db = std::make_shared<Database>(path, h);
  // The first statement is where SQLite reads the file, so a file that is not a
  // database fails here and not later in the middle of the engine's work.
  Status st = db->With(Context::Background(), [](Conn& c) { return c.ExecScript("PRAGMA journal_mode=WAL"); });
  if (!st) {
    (void)db->Close();
    return FailWrap(st.error(), "open sqlite");
  }
  return db;
}

}  // namespace tandril::store

// Errors of the SQLite layer: the no-row sentinel callers test for, and the
// SQLite result code carried as a typed detail (constraint, busy, ...).
#pragma once

#include <string>

#include "core/error.h"

namespace tandril::store {

// A query that expects one row found none. Returned unwrapped so callers can test it with Is.
const Error& ErrNoRows();

// The handle was used after Close.
const Error& ErrClosed();

struct SqliteError {
  int code = 0;      // primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...)
  int extended = 0;  // extended result code (SQLITE_CONSTRAINT_CHECK, ...)
};

// An error with SQLite's message and its result codes as detail.
Error NewSqliteError(std::string message, int extendedCode);

// The primary SQLite result code anywhere in the chain, or 0.
int SqliteCode(const Error& err);

}  // namespace tandril::store

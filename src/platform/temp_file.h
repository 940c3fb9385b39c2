// New files under unique names, written, flushed to disk and closed step by step
// so that each step's failure can be told apart. Paths are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::platform {

class TempFile {
 public:
  // Creates a new file in `dir` named by `pattern`, its last "*" replaced by
  // random digits (a pattern without "*" gets them at its end).
  static Result<TempFile> Create(const std::string& dir, std::string_view pattern);

  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();  // closes the file if still open; never deletes it

  const std::string& Path() const { return path_; }
  // Errors carry the system's text and number (OsErrorCode).
  Status Write(std::string_view data);
  Status Sync();
  Status Close();
  // Closes if open, then deletes the file; failures are ignored.
  void Discard();

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// Candidate names for TempFile::Create: the folder ("." when empty), the
// system's separator, and the pattern with its last "*" (or its end) replaced by
// random digits.
class TempName {
 public:
  TempName(const std::string& dir, std::string_view pattern);
  std::string Next() const;

 private:
  std::string base_, prefix_, suffix_;
};

// An errno value as an error with the system's text, starting lower case.
Error errnoError(int code);

// Deletes the file; a missing file is success, other failures "remove <path>: <cause>".
Status RemoveIfExists(const std::string& path);

// Renames `from` to `to`, replacing an existing `to`.
Status ReplaceRename(const std::string& from, const std::string& to);

}  // namespace tandril::platform

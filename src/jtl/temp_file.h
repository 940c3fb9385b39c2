// The file steps of a file that is replaced in one piece: a new temporary file
// beside it, written and flushed to disk, then renamed over the target. System
// error numbers stay inspectable (OsErrorCode).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::jtl {

class TempFile {
 public:
  // Creates a new file in `dir` named `pattern` with its last "*" replaced by a
  // unique part; readable and writable by the owner only.
  static Result<TempFile> Create(const std::string& dir, std::string_view pattern);
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();  // closes the file if still open

  const std::string& Path() const { return path_; }
  // Writes everything, flushes it to disk and closes the file.
  Status WriteSyncClose(std::string_view data);
  // Renames the (closed) file to `target`, replacing it.
  Status RenameTo(const std::string& target) const;
  // Deletes the file; errors are ignored (clean-up after a failure).
  void Remove() const;

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

}  // namespace tandril::jtl

// New files under unique names, written, flushed to disk and closed step by step
// so that each step's failure can be told apart. Paths are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_io.h"

namespace tandril::platform {

class TempFile {
 public:
  // Creates a new file in `dir` named by `pattern`, its last "*" replaced by
  // random digits (a pattern without "*" gets them at its end). It is created
  // exclusively, so nothing planted under the name is ever opened; Linux mode 0600.
  static Result<TempFile> Create(const std::string& dir, std::string_view pattern);

  TempFile(TempFile&& o) noexcept = default;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile() = default;  // closes the file if still open; never deletes it

  const std::string& Path() const { return path_; }
  // Errors carry the system's text and number (OsErrorCode).
  Status Write(std::string_view data) { return file_.Write(data); }
  Status Sync() { return file_.Sync(); }
  Status SetMode(unsigned mode) { return file_.SetMode(mode); }
  Status Close() { return file_.Close(); }
  // Closes if open, then deletes the file; failures are ignored.
  void Discard();

 private:
  TempFile(std::string path, File file) : path_(std::move(path)), file_(std::move(file)) {}
  std::string path_;
  File file_;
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

// Deletes the file; a missing file is success, other failures "remove <path>: <cause>".
Status RemoveIfExists(const std::string& path);

// Renames `from` to `to`, replacing an existing `to` (a link there is replaced, not followed).
Status ReplaceRename(const std::string& from, const std::string& to);

}  // namespace tandril::platform

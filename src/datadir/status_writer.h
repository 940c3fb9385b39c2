// Publishes status.json atomically: readers see the old file or the new one,
// never a half-written one.
#pragma once

#include <string>

#include "core/error.h"
#include "datadir/layout.h"
#include "datadir/status.h"

namespace tandril::datadir {

class StatusWriter {
 public:
  explicit StatusWriter(std::string path) : path_(std::move(path)) {}

  // Writes the record to a new temporary file beside the path (a unique name,
  // so that concurrent writers never share one), then renames it over the path.
  Status Write(const SyncStatus& status);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tandril::datadir

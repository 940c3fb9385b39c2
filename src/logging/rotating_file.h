// The log file of the service: records are appended to one file, which is moved
// aside to a time-stamped backup when a write would make it larger than the size
// limit. Backups are gzip-compressed and pruned by count and by age.
//   logs/tandril.log
//   logs/tandril-2024-05-01T13-04-05.000.log.gz   (local time of the rotation)
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "logging/log.h"
#include "platform/file_io.h"

namespace tandril::log {

class RotatingFile : public JSONLogger::Sink {
 public:
  static constexpr int64_t defaultMaxBytes = int64_t{100} << 20;

  struct Options {
    std::string path;                    // the live file, UTF-8; backups go beside it
    int64_t maxBytes = defaultMaxBytes;  // 0 or less: defaultMaxBytes
    int maxBackups = 0;                  // backups kept; 0 or less: no count limit
    int maxAgeDays = 0;                  // days a backup is kept; 0 or less: no age limit
    const Clock* clock = nullptr;        // names backups and measures their age; the system clock when null
  };

  explicit RotatingFile(Options o);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends data whole, rotating first when it would not fit. A record larger than
  // the limit goes alone into a fresh file. A failed rotation keeps appending to the
  // current file (and says so on standard error) rather than losing records.
  Status Write(std::string_view data);
  // As Write; a record that cannot be written at all goes to standard error instead.
  void WriteLine(std::string_view line) override;

  // Moves the current file aside now (when it holds anything) and starts a new one.
  Status Rotate();
  // Closes the file. A later write opens it again.
  Status Close();

  // The backup name for a rotation at `when` (shown in its own offset):
  // dir/tandril-2024-05-01T13-04-05.000.log for dir/tandril.log.
  static std::filesystem::path BackupName(const std::filesystem::path& live, const Time& when);

 private:
  Status openExistingOrNew(size_t writeLen);
  Status openAppend();
  Status rotateLocked();
  Status closeLocked();
  Time nowLocal() const;
  std::filesystem::path uniqueBackupName() const;
  void millLocked();  // prunes old backups, compresses the rest

  Options opts_;
  std::filesystem::path live_;
  std::mutex mu_;
  // Opened without following a link: the log folder may sit in the data
  // directory that desktop users share.
  platform::File file_;
  int64_t size_ = 0;
};

}  // namespace tandril::log

// Installs the process-wide logger of the service: JSON records in a size-rotated
// tandril.log in the log folder, or on standard error when the folder cannot be used.
//   auto logs = log::Setup(cfg.logging.directory, cfg.logging.level, 10, 7, 7);
//   ...
//   (void)logs.Close();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "logging/log.h"

namespace tandril::log {

// The installed logger and the function that closes what it writes to.
struct Installed {
  std::shared_ptr<Logger> logger;
  std::function<Status()> close;  // does nothing for standard error
  Status Close() const { return close ? close() : Status{}; }
};

struct SetupOptions {
  std::string logDir;
  std::string level;  // "debug", "warn", "error"; anything else is info
  int maxSizeMB = 10;
  int maxBackups = 7;
  int maxAgeDays = 7;
  int64_t bytesPerMB = int64_t{1} << 20;  // tests shrink the unit to rotate after a few records
  const Clock* clock = nullptr;           // names and ages backups; the system clock when null
};

// The log file's name inside the log folder.
inline constexpr std::string_view logFileName = "tandril.log";

Installed Setup(std::string_view logDir, std::string_view level, int maxSizeMB, int maxBackups, int maxAgeDays);
Installed Setup(const SetupOptions& o);

}  // namespace tandril::log

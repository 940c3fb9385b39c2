// What interrupted writes leave in the data directory: temporary files of the
// atomic replacements (status.json.tmp-123, update-123.json), half-downloaded
// installers and log backups (*.123.part) and command files whose writer never
// finished. The service sweeps them at start, before anything writes.
#pragma once

#include <chrono>
#include <string>

namespace tandril::datadir {

// A temporary younger than this may still be written by another process.
inline constexpr std::chrono::seconds staleTemporaryAge{60};

// Removes the stale temporaries in the data directory, its logs folder, every
// tenant folder and every installer folder below updates: only regular files,
// only under this program's own name patterns, only when last changed more than
// `minAge` ago; links and folders are never followed or removed. Returns how
// many were removed; each is logged.
int SweepStaleTemporaries(const std::string& dataDir, std::chrono::seconds minAge = staleTemporaryAge);

}  // namespace tandril::datadir

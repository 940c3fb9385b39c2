// The texts the tray and the wizard show for a status, and the estimates of an import.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/time.h"
#include "datadir/status.h"

namespace tandril::datadir {

// Orders per page when an estimate has no configured page size.
inline constexpr int defaultEstimatePageSize = 1000;

// Groups digits in threes with "." (1234567 -> 1.234.567); negative numbers stay plain.
std::string Thousands(int64_t n);

// "Synced to Veltra: 1.234 orders since 01.02.2024" or "... orders (full history)".
std::string SyncedLine(const SyncStatus& s);
// "Last Sync: Never" or "Last Sync: 2024-05-01 13:04:05 · 3 orders".
std::string LastSyncLine(const SyncStatus& s);
// " · 12.345 orders in JTL", or "" when the total is unknown.
std::string JTLTotalSuffix(const SyncStatus& s);
// "Importing…", "Importing: 12 so far" or "Importing: 12 of 100 (12%)".
std::string ProgressLine(std::string_view phase, int64_t done, int64_t total);

// A rough duration for the operator: "under a minute", "about 8 minutes", "about 1h 5m", "about 12 hours".
std::string HumanEstimate(Duration d);
// What an import of orderCount orders costs in requests and time.
std::string DescribeImportCost(int64_t orderCount, int batchSize, double requestsPerSecond);

// A number in its shortest decimal form ("5", "2.5", "1e+06").
std::string ShortestNumber(double v);

}  // namespace tandril::datadir

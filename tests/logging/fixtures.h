// Shared helpers of the logging tests: a temporary folder, a settable clock, the
// lines of a plain or gzip file, and a fixed local time zone.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "support/fake_time.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace tandril::log::testing {

namespace fs = std::filesystem;

using tandril::testing::FakeTime;
using tandril::testing::ReadAll;
using tandril::testing::TempDir;

// Backup names and record times are local time: pin the zone so the tests can say
// what they expect (Berlin is two hours ahead of UTC in May).
inline void UseBerlinTime() { tandril::testing::SetTimeZone("Europe/Berlin"); }

inline std::string ReadGzip(const fs::path& p) {
  gzFile f = gzopen(p.string().c_str(), "rb");
  if (!f) return "<cannot open " + p.string() + ">";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(f);
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The file names in dir, sorted.
inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tandril::log::testing

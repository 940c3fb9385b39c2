// The service's log as it grows, read a piece at a time: how often a message
// was logged, and the records that carry one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::e2e::convergence {

class LogWatch {
 public:
  explicit LogWatch(std::filesystem::path file) : file_(std::move(file)) {}

  // Records with this message so far.
  size_t Count(std::string_view msg);
  // Cycles that ended so far, whichever way they ended.
  size_t CycleEnds();
  // The records with this message so far, oldest first.
  std::vector<nlohmann::json> Records(std::string_view msg);
  // The last n lines as written.
  std::vector<std::string> Tail(size_t n);

 private:
  // Takes in what was appended since the last look.
  void poll();

  std::filesystem::path file_;
  std::uintmax_t offset_ = 0;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<nlohmann::json> records_;
  std::map<std::string, size_t, std::less<>> counts_;
};

}  // namespace tandril::e2e::convergence

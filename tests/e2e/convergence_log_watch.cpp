/*
 * Reads a growing log of one JSON object per line, starting from the byte offset where the last
 * read stopped. The queries poll first and then answer from what has been stored so far, so a call
 * may see more than the one before it.
 */
#include "convergence_log_watch.h"

#include <fstream>

namespace tandril::e2e::convergence {

namespace {

// Every way a cycle ends: done, failed, cut short by pending retries, or stopped.
constexpr std::string_view cycleEndMessages[] = {
    "sync cycle complete",
    "order sync failed",
    "retry queue still has pending entries \xE2\x80\x94 skipping new sync",
    "retry processing failed",
    "sync cycle interrupted by shutdown",
    "JTL-Wawi API license required (HTTP 402)",
};

}  // namespace

void LogWatch::poll() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uintmax_t>(in.tellg());
  // With nothing past the offset there is nothing to take in, and the subtraction below cannot go
  // under zero.
  if (size <= offset_) return;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk(size - offset_, '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  offset_ += chunk.size();
  partial_ += chunk;
  size_t start = 0;
  // Takes whole lines only. After {"msg":"a"} with its newline and then {"ms, one record is
  // counted and {"ms waits in partial_ for the rest.
  for (size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n', start)) {
    std::string line = partial_.substr(start, nl - start);
    start = nl + 1;
    // Parsing without exceptions yields a discarded value for bad input, so a line that is not
    // JSON still reaches lines_ but no record or count.
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object()) {
      if (auto msg = record.find("msg"); msg != record.end() && msg->is_string()) counts_[msg->get<std::string>()]++;
      records_.push_back(std::move(record));
    }
    lines_.push_back(std::move(line));
  }
  partial_.erase(0, start);
}

size_t LogWatch::Count(std::string_view msg) {
  poll();
  auto it = counts_.find(msg);
  return it == counts_.end() ? 0 : it->second;
}

size_t LogWatch::CycleEnds() {
  size_t n = 0;
  for (auto msg : cycleEndMessages) n += Count(msg);
  return n;
}

std::vector<nlohmann::json> LogWatch::Records(std::string_view msg) {
  poll();
  std::vector<nlohmann::json> out;
  for (const auto& r : records_)
    if (auto it = r.find("msg"); it != r.end() && it->is_string() && it->get_ref<const std::string&>() == msg)
      out.push_back(r);
  return out;
}

std::vector<std::string> LogWatch::Tail(size_t n) {
  poll();
  const size_t from = lines_.size() > n ? lines_.size() - n : 0;
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

}  // namespace tandril::e2e::convergence

#include "convergence_compare.h"

#include <fmt/format.h>

namespace tandril::e2e::convergence {

using nlohmann::json;

json Comparable(json payload) {
  if (!payload.is_object()) return payload;
  payload.erase("updatedAt");
  if (payload.contains("cancelledAt")) payload["cancelledAt"] = "(set)";
  return payload;
}

std::vector<std::string> Differences(const json& run, const json& clean, size_t limit) {
  std::vector<std::string> out;
  auto at = [](const json& doc, const json::json_pointer& p) {
    return doc.contains(p) ? doc.at(p).dump() : std::string("(absent)");
  };
  // The patch that turns the run's payload into the clean one: "add" is what only
  // the clean run has (appended to a list at "-"), "remove" what only the run has.
  for (const auto& op : json::diff(run, clean)) {
    if (out.size() == limit) {
      out.push_back("…");
      break;
    }
    const std::string path = op["path"].get<std::string>();
    const std::string kind = op["op"].get<std::string>();
    if (kind == "add") {
      out.push_back(fmt::format("{}: (absent) | {}", path, op["value"].dump()));
    } else {
      const json::json_pointer p(path);
      out.push_back(fmt::format("{}: {} | {}", path, at(run, p), kind == "remove" ? "(absent)" : at(clean, p)));
    }
  }
  return out;
}

bool IsCancellation(const json& payload) {
  return payload.is_object() && payload.value("financialStatus", "") == "cancelled" &&
         payload.value("shipmentStatus", "") == "cancelled" && payload.contains("cancelledAt");
}

}  // namespace tandril::e2e::convergence

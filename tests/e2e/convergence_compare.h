// How an order's payload in the tested run's Veltra is held against the one a
// clean run sent for the same JTL-Wawi state.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tandril::e2e::convergence {

// The payload without what two services mapping the same order legitimately
// disagree on, the two times that are the moment of mapping:
// - "updatedAt";
// - "cancelledAt" of an order cancelled in JTL-Wawi (JTL-Wawi keeps no
//   cancellation time, and a deleted order's cancellation takes the moment it is
//   found): only whether it is there counts.
// Every other field, refund times included, comes from JTL-Wawi's data.
nlohmann::json Comparable(nlohmann::json payload);

// "path: run value | clean value" per difference, at most `limit` of them.
std::vector<std::string> Differences(const nlohmann::json& run, const nlohmann::json& clean, size_t limit = 8);

// Whether Veltra's payload says the order is cancelled, as a deleted order's must.
bool IsCancellation(const nlohmann::json& payload);

}  // namespace tandril::e2e::convergence

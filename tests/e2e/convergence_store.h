// The tenant's sync.db as the convergence test reads and changes it, always
// while the service is stopped.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tandril::e2e::convergence {

// Order id -> the payload stored as last sent, for every order that has one.
std::expected<std::map<std::string, nlohmann::json>, std::string> SentPayloads(const std::filesystem::path& db);

// Veltra order id -> every payload of it in the retry queue (pending, set aside or in flight).
std::expected<std::map<std::string, std::vector<nlohmann::json>>, std::string> QueuedPayloads(
    const std::filesystem::path& db);

// Every queued entry due now, as if the service had been down through its back-off
// (30 s and more, doubling): the number of entries moved.
std::expected<int, std::string> MakeQueueDue(const std::filesystem::path& db);

}  // namespace tandril::e2e::convergence

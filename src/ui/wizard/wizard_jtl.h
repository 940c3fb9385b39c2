// What the setup wizard asks of JTL-Wawi besides the registration: whether the
// key kept by the last factory reset still works, and how many orders an
// import since the chosen month would read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"

namespace tandril::ui {

// The first tenant of the kept credentials, its secrets in the clear.
struct KeptKey {
  config::JTLConfig jtl;      // authType, baseUrl, appId, appVersion and the clear API key
  std::string challengeCode;  // empty when there was none or it did not decrypt
};

// The key to offer, or nullopt: nothing kept, the file unreadable or the key
// undecryptable (the last two are logged).
std::optional<KeptKey> LoadKeptKey(const std::string& dataDir);

// Counts the shop's orders with the kept key within `limit`.
Status CheckKeptKey(const Context& ctx, const KeptKey& kept, std::chrono::nanoseconds limit);

// The on-premise connection the wizard configures.
config::JTLConfig WizardJTLConnection(const std::string& baseURL, const std::string& apiKey, const std::string& appID,
                                      const std::string& version);

// How many orders exist since `horizon` (all of them without one), within `limit`.
Result<int64_t> CountOrdersSince(const Context& ctx, const config::JTLConfig& jtl, const std::optional<Time>& horizon,
                                 std::chrono::nanoseconds limit);

}  // namespace tandril::ui

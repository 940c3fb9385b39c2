/*
 * Reads back the JTL key a factory reset kept and asks the API two questions with a given
 * connection: whether the key works and how many orders an import would cover. The two probes
 * block until they have an answer or their time limit passes, so they belong on a background task.
 * The connections built here hold the key in the clear and are meant for such calls, not for
 * saving.
 */
#include "ui/wizard/wizard_jtl.h"

#include "jtl/client.h"
#include "logging/log.h"
#include "platform/credentials.h"
#include "service/factory_reset.h"
#include "ui/widgets/text_parse.h"

namespace tandril::ui {

namespace {

// The probes go easy on the JTL machine: 5 requests a second, burst 5.
constexpr double probeRate = 5;
constexpr int probeBurst = 5;

}  // namespace

std::optional<KeptKey> LoadKeptKey(const std::string& dataDir) {
  auto kept = service::LoadKeptJTLCredentials(dataDir);
  if (!kept) {
    log::Warn("could not read the preserved JTL credentials", {{"err", kept.error()}});
    return std::nullopt;
  }
  // Nothing kept is the normal case on a new machine and is not logged.
  if (!*kept || (*kept)->Tenants.empty()) return std::nullopt;
  const service::KeptJTLTenant& t = (*kept)->Tenants.front();
  auto key = platform::DecryptString(t.APIKey);
  if (!key || key->empty()) {
    // Only a failed decryption is logged; a key that decrypts to nothing is passed over silently.
    if (!key) log::Warn("preserved JTL API key could not be decrypted, ignoring it", {{"err", key.error()}});
    return std::nullopt;
  }
  KeptKey out;
  out.jtl.AuthType = t.AuthType;
  out.jtl.BaseURL = t.BaseURL;
  out.jtl.APIKey = *key;
  out.jtl.AppID = t.AppID;
  out.jtl.AppVersion = t.AppVersion;
  // A missing code does not rule out the key, so this failure just leaves the code empty.
  if (auto code = platform::DecryptString(t.ChallengeCode)) out.challengeCode = *code;
  return out;
}

Status CheckKeptKey(const Context& ctx, const KeptKey& kept, std::chrono::nanoseconds limit) {
  auto [probe, cancel] = WithTimeout(ctx, limit);
  // Releases the timer on every return path.
  ScopedCancel done(cancel);
  // The number itself is dropped: an answer shows that the URL and the key work together.
  auto n = jtl::NewClient(kept.jtl, probeRate, probeBurst).CountOrders(probe);
  if (!n) return Fail(n.error());
  return {};
}

config::JTLConfig WizardJTLConnection(const std::string& baseURL, const std::string& apiKey, const std::string& appID,
                                      const std::string& version) {
  config::JTLConfig c;
  c.AuthType = "onpremise";
  // The text comes straight from the entry and is used before saving would normalise it.
  c.BaseURL = std::string(TrimSpace(baseURL));
  c.APIKey = apiKey;
  c.AppID = appID;
  c.AppVersion = version;
  return c;
}

Result<int64_t> CountOrdersSince(const Context& ctx, const config::JTLConfig& jtl, const std::optional<Time>& horizon,
                                 std::chrono::nanoseconds limit) {
  auto [probe, cancel] = WithTimeout(ctx, limit);
  ScopedCancel done(cancel);
  auto size = jtl::NewClient(jtl, probeRate, probeBurst).DiscoverOrders(probe, horizon);
  if (!size) return Fail(size.error());
  return size->TotalItems;
}

}  // namespace tandril::ui

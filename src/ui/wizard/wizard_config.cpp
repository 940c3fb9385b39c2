/*
 * Checks the operator's choices and turns them into the configuration to save. BuildWizardConfig
 * validates first, then encrypts the secrets and only then lays the choices over the defaults, so
 * a failing step returns an error instead of a partly filled configuration. selectedHorizon also
 * serves the import estimate, which therefore covers the same period as the import.
 */
#include "ui/wizard/wizard_config.h"

#include <fmt/format.h>

#include "jtl/client.h"
#include "jtl/registration_messages.h"
#include "logging/log.h"
#include "platform/credentials.h"
#include "service/control.h"
#include "ui/widgets/intervals.h"
#include "ui/widgets/rates.h"
#include "ui/widgets/text_parse.h"
#include "ui/widgets/validators.h"
#include "ui/wizard/horizon.h"

namespace tandril::ui {

namespace {

std::string trimmed(const std::string& s) { return std::string(TrimSpace(s)); }

// A registered or kept key wins over a typed one; the typed key is trimmed because it is usually
// pasted.
std::string keyOf(const WizardChoices& c) { return c.apiKey.empty() ? trimmed(c.manualKey) : c.apiKey; }

// A JTL URL that only lacks its trailing slash is fine: the slash is added on save.
Status checkJTLURL(const std::string& url) {
  auto st = ValidateJTLBaseURL(url);
  // An entry ending in "/api/eazybusiness" fails the first check and passes the second one with
  // "/" appended. If the second fails too, or the entry is blank, the first error is returned, so
  // the message fits what was typed.
  if (!st && !trimmed(url).empty() && !trimmed(url).ends_with('/') && ValidateJTLBaseURL(trimmed(url) + "/")) return {};
  return st;
}

#ifdef _WIN32
constexpr const char* restartElsewhere =
    "Please restart it from Services (services.msc) or run\ntandril.exe --restart.";
#else
constexpr const char* restartElsewhere =
    "Please restart it with\n\"systemctl restart tandril\", or run \"tandril --restart\" as root.";
#endif

Status named(const char* field, Status st) {
  if (st) return st;
  // The dialog shows one message for the whole wizard, so the error has to name its field.
  return Fail(Wrap(st.error(), field));
}

}  // namespace

std::optional<Time> selectedHorizon(const std::string& month, const std::string& year, bool fullHistory) {
  if (fullHistory) return std::nullopt;
  auto t = HorizonFromMonth(month, year);
  if (!t) {
    // An empty selection ends here too, since it matches no month name.
    log::Warn("unparseable history selection, importing everything",
              {{"month", month}, {"year", year}, {"err", t.error()}});
    return std::nullopt;
  }
  return *t;
}

Status CheckWizardChoices(const WizardChoices& c) {
  if (auto st = named("JTL API URL", checkJTLURL(c.jtlURL)); !st) return st;
  if (auto st = named("Veltra API URL", ValidateVeltraBaseURL(c.veltraURL)); !st) return st;
  // keyOf trims the typed key, so blanks alone count as no key.
  if (keyOf(c).empty()) return Fail("register with JTL-Wawi, or paste an existing API key, before finishing");
  if (trimmed(c.accessToken).empty()) return Fail("the Veltra access token is required");
  return {};
}

std::string RestartFailureText(const Error& err) {
  if (service::HasOsError(err, service::errServiceDoesNotExist)) {
    const auto& t = service::Texts();
    return fmt::format(
        "Config saved, but the sync service is not installed on this machine, so nothing syncs yet.\n\nInstall it "
        "by running \"{}\" as {}; it then starts with this configuration.",
        t.installCommand, t.admin);
  }
  return fmt::format(
      "Config saved but the service could not be started.\n{}\n\nUntil it restarts it is running with the "
      "previous configuration, so nothing will sync.",
      restartElsewhere);
}

Result<config::Config> BuildWizardConfig(const WizardChoices& c, const std::string& version) {
  // Repeated here although the window has checked already, so no caller can get a configuration
  // from unchecked choices.
  if (auto st = CheckWizardChoices(c); !st) return Fail(st.error());
  auto key = platform::EncryptString(keyOf(c));
  if (!key) return Fail(Wrap(key.error(), "failed to encrypt JTL API key"));
  auto token = platform::EncryptString(trimmed(c.accessToken));
  if (!token) return Fail(Wrap(token.error(), "failed to encrypt Veltra token"));
  std::string code;
  // A key typed by hand comes without a challenge code. The field then stays empty instead of
  // holding an encrypted empty text, so it still reads as absent.
  if (!c.challengeCode.empty()) {
    auto enc = platform::EncryptString(c.challengeCode);
    if (!enc) return Fail(Wrap(enc.error(), "failed to encrypt challenge code"));
    code = *enc;
  }

  config::Config cfg = config::DefaultConfig();
  cfg.JTL.AuthType = "onpremise";
  // checkJTLURL lets a missing trailing slash pass, so the entry must go through the normalisation
  // before it is stored.
  cfg.JTL.BaseURL = jtl::NormalizeBaseURL(c.jtlURL);
  cfg.JTL.APIKey = *key;
  // A typed key brings no App ID either; the standard one is assumed.
  cfg.JTL.AppID = c.appID.empty() ? std::string(jtl::RegistrationAppID) : c.appID;
  cfg.JTL.AppVersion = version;
  cfg.JTL.ChallengeCode = code;
  cfg.Veltra.BaseURL = trimmed(c.veltraURL);
  cfg.Veltra.BearerToken = *token;
  // A label that cannot be parsed, such as an empty selection, leaves the default interval in
  // place; the rate below works the same way.
  if (auto d = ParseIntervalLabel(c.intervalLabel)) cfg.Sync.PollInterval = *d;
  if (auto r = ParseRateLabel(c.rateLabel)) cfg.RateLimit.JTLRequestsPerSecond = *r;
  cfg.Sync.HistoryFrom = c.horizon;
  // Set for every selection; the chosen month is carried by HistoryFrom alone.
  cfg.Sync.FullHistoryOnFirstRun = true;
  return cfg;
}

}  // namespace tandril::ui

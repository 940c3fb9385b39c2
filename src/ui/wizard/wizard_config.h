// What the setup wizard writes: the choices of its three steps, checked and
// turned into the single-shop configuration with its secrets protected.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "core/time.h"

namespace tandril::ui {

struct WizardChoices {
  std::string apiKey;         // registered or kept; empty until one is
  std::string manualKey;      // typed into "I already have an API key"
  std::string challengeCode;  // of the registration or the kept key
  std::string appID;          // of the registration or the kept key
  std::string jtlURL;
  std::string veltraURL;
  std::string accessToken;
  std::optional<Time> horizon;  // none: the entire history
  std::string intervalLabel;
  std::string rateLabel;
};

// The horizon of the month and year selects, or none when the full history is
// ticked (or the selection cannot be read, which is logged).
std::optional<Time> selectedHorizon(const std::string& month, const std::string& year, bool fullHistory);

// The first problem that keeps the wizard from finishing, worded for the
// error dialog; the key, the URLs and the token are checked in that order.
Status CheckWizardChoices(const WizardChoices& c);

// The text of the "Configuration Saved" dialog when the service did not
// restart: what to run instead, in this system's words, and no restart advice
// for a service that is not installed at all.
std::string RestartFailureText(const Error& err);

// The defaults with the shop's connection, protected secrets and sync choices
// at the top level (the single-shop form). Runs CheckWizardChoices first.
Result<config::Config> BuildWizardConfig(const WizardChoices& c, const std::string& version);

}  // namespace tandril::ui

// The wizard's registration with JTL-Wawi, from the button to the API key:
// pre-flight, the request (under the next free instance id), the wait for a
// Wawi user to accept it, and the pending-registration file that lets a later
// click, in this or a later wizard, wait for the same request instead of
// sending a new one. No widgets here: the window hands in where the texts go.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "jtl/pending_registration.h"
#include "ui/widgets/importance.h"

namespace tandril::ui {

// The help text of the registration error, or the generic one naming the URL.
std::string registrationErrorText(const Error& err, const std::string& baseURL);

// What a registration hands back once JTL-Wawi accepted it.
struct RegisteredKey {
  std::string apiKey;
  std::string challengeCode;
  std::string appID;
};

struct RegistrationSettings {
  std::string dataDir;  // where the pending registration is kept
  std::string version;  // sent in the request
  std::chrono::nanoseconds pollInterval = std::chrono::seconds(3);
  std::chrono::nanoseconds awaitTimeout = std::chrono::minutes(10);
  std::chrono::nanoseconds requestTimeout = std::chrono::seconds(30);
};

// Receives every status line; called on the task that runs the registration.
using StatusSink = std::function<void(const std::string& text, Importance importance)>;

// "A registration for “<appId>” is still open in JTL-Wawi from 14:05 on 01.02.2024. …"
std::string PendingRegistrationNotice(const jtl::PendingRegistration& pending);

// Whether a click on the button for `enteredURL` carries on waiting for `pending`.
bool ResumesPending(const std::optional<jtl::PendingRegistration>& pending, const std::string& enteredURL);

// The whole path of one click, run off the GUI thread: resumes the stored
// registration when it is for the same URL, otherwise registers afresh. Every
// state is said through `say`; a failure has been said (danger) when it returns.
Result<RegisteredKey> RunRegistration(const Context& ctx, const RegistrationSettings& settings,
                                      const std::string& enteredURL, const StatusSink& say);

}  // namespace tandril::ui

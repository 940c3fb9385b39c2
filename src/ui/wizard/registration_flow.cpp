/*
 * Carries one click on the register button through to an API key. RunRegistration either resumes
 * the request stored on disk or checks the API, sends a new request and records it; both paths end
 * in awaitAcceptance, which polls for the decision and keeps the stored request in step with it.
 * Progress and failures go out through the status sink, and a failure is also returned as the
 * error. The calls block, so they belong on a background task.
 */
#include "ui/wizard/registration_flow.h"

#include <fmt/format.h>

#include "jtl/client.h"
#include "jtl/registrar.h"
#include "jtl/registration_help.h"
#include "logging/log.h"
#include "ui/widgets/text_parse.h"
#include "ui/wizard/app_registration.h"

namespace tandril::ui {

namespace {

constexpr const char* waitingText =
    "Waiting for confirmation …\n\nIn JTL-Wawi, open  Admin ▸ App-Registrierung , accept the request “Tandril”, "
    "assign the user the app should act as, grant the requested scopes and click “Fertigstellen”.";
constexpr const char* stillOpenText =
    "\n\nThe request is still open in JTL-Wawi. Accept it there and click “Register with JTL-Wawi” again to carry "
    "on waiting for the same request. The App ID is not lost.";

// "14:05 on 01.02.2024" in the machine's local time.
std::string localStamp(const Time& t) {
  using namespace std::chrono;
  const Time local = t.Local();
  // The offset is added by hand and the sum read as wall-clock time: 13:05 UTC with an offset of
  // 3600 seconds gives 14:05.
  const auto wall = local_seconds(floor<seconds>(local.utc.time_since_epoch()) + seconds(local.offsetSeconds));
  // The date comes from the shifted time, not from UTC: 23:30 UTC on 31.01. at one hour ahead is
  // 00:30 on 01.02.
  const auto day = floor<days>(wall);
  const year_month_day ymd{day};
  const hh_mm_ss hms{wall - day};
  return fmt::format("{:02}:{:02} on {:02}.{:02}.{:04}", hms.hours().count(), hms.minutes().count(),
                     static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     static_cast<int>(ymd.year()));
}

jtl::Registrar newRegistrar(const std::string& baseURL, const std::string& code, const RegistrationSettings& s,
                            jtl::Registrar::Options opts = {}) {
  // Set here for both callers, so they choose only the route.
  opts.requestTimeout = s.requestTimeout;
  return jtl::Registrar(baseURL, code, opts);
}

// A request sent earlier is asked about on its route: the one its file records,
// else (a file of an older build) the one that knows it.
jtl::Registrar resumingRegistrar(const jtl::PendingRegistration& p, const RegistrationSettings& s) {
  jtl::Registrar::Options opts;
  opts.legacy = p.Legacy;
  // The opposite of the flag above, so a recorded legacy route is used as it is and no search is
  // asked for.
  opts.findRoute = !p.Legacy;
  return newRegistrar(p.BaseURL, p.ChallengeCode, s, opts);
}

void clearPending(const std::string& dataDir) {
  // Only logged: by now the request is decided, and a file left behind does not change the result
  // of this click.
  if (auto st = jtl::ClearPendingRegistration(dataDir); !st)
    log::Warn("could not delete the pending registration", {{"err", st.error()}});
}

// Keeps the request on disk, then polls it until it is decided, given up or cancelled.
Result<RegisteredKey> awaitAcceptance(const Context& ctx, const RegistrationSettings& s, jtl::Registrar& reg,
                                      const jtl::PendingRegistration& p, const StatusSink& say) {
  std::string waiting = waitingText;
  // Saved before the first poll, so a wizard closed during the wait can resume the request later.
  // A failed save does not end the wait; it only adds a warning to the waiting text.
  if (auto st = jtl::SavePendingRegistration(s.dataDir, p); !st) {
    log::Warn("could not save the pending registration", {{"err", st.error()}});
    // Said where the operator looks: closing the window now would cost the App ID.
    waiting += fmt::format(
        "\n\nThis request could not be kept on disk ({}). Keep this window open until it is accepted: once it "
        "closes, the next registration has to ask JTL-Wawi for another App ID.",
        st.error().Message());
  }
  say(waiting, Importance::Medium);
  auto key = reg.Await(ctx, p.RegistrationID, s.pollInterval, s.awaitTimeout, nullptr);
  if (!key) {
    log::Warn("JTL app registration failed", {{"baseUrl", p.BaseURL}, {"appId", p.AppID}, {"err", key.error()}});
    std::string text = registrationErrorText(key.error(), p.BaseURL);
    // A request that can still be accepted stays on disk: the next click waits for it.
    if (jtl::RegistrationSettled(key.error())) {
      // A settled request has nothing left to wait for. With the file gone, the next click
      // registers afresh.
      clearPending(s.dataDir);
    } else {
      text += stillOpenText;
      // The route found while waiting is kept for the next click.
      if (reg.Legacy() != p.Legacy) {
        // Only the route changes. The challenge code, both IDs and the start time must stay those
        // of the request that is waiting in JTL-Wawi.
        jtl::PendingRegistration found = p;
        found.Legacy = reg.Legacy();
        if (auto st = jtl::SavePendingRegistration(s.dataDir, found); !st)
          log::Warn("could not save the pending registration", {{"err", st.error()}});
      }
    }
    say(text, Importance::Danger);
    return Fail(key.error());
  }
  // Without this the next click for the same URL would resume a request that is already finished.
  clearPending(s.dataDir);
  // Any other App ID means the request went out under a further instance id, so the operator is
  // told which entries are now obsolete.
  if (p.AppID == jtl::RegistrationAppID)
    say("✓ Registered: API key received. Click Continue.", Importance::Success);
  else
    say(fmt::format("✓ Registered as “{}”: API key received.\n\n“{}” was already registered in this JTL-Wawi and its "
                    "key could not be re-issued, so a new instance was created. The older entries in Admin ▸ "
                    "App-Registrierung are no longer used and can be removed.\n\nClick Continue.",
                    p.AppID, jtl::RegistrationAppID),
        Importance::Success);
  log::Info("JTL app registration completed", {{"appId", p.AppID}});
  // The challenge code and App ID travel with the key because the configuration stores all three
  // together.
  return RegisteredKey{*key, p.ChallengeCode, p.AppID};
}

}  // namespace

std::string registrationErrorText(const Error& err, const std::string& baseURL) {
  // An empty help text means there is no specific advice for this error, and the generic text
  // takes over.
  std::string help = jtl::RegistrationHelp(err);
  if (!help.empty()) return help;
  return fmt::format("Registration failed: {}\n\nIs the JTL-Wawi API running at {}?", err.Message(), baseURL);
}

std::string PendingRegistrationNotice(const jtl::PendingRegistration& pending) {
  return fmt::format(
      "A registration for “{}” is still open in JTL-Wawi from {}.\n\nAccept it in  Admin ▸ App-Registrierung  and "
      "click “Register with JTL-Wawi” to carry on waiting for that same request. Registering afresh would ask JTL for "
      "another App ID and leave this one behind for good.",
      pending.AppID, localStamp(pending.StartedAt));
}

bool ResumesPending(const std::optional<jtl::PendingRegistration>& pending, const std::string& enteredURL) {
  // Both sides are normalised, so two spellings that NormalizeBaseURL makes equal count as the
  // same API. Without a pending request the answer is false.
  return pending && jtl::NormalizeBaseURL(pending->BaseURL) == jtl::NormalizeBaseURL(enteredURL);
}

Result<RegisteredKey> RunRegistration(const Context& ctx, const RegistrationSettings& settings,
                                      const std::string& enteredURL, const StatusSink& say) {
  // The trimmed text is what gets compared, sent to and stored, so stray blanks in the entry do
  // not reach the pending file.
  const std::string url(TrimSpace(enteredURL));
  auto pending = jtl::LoadPendingRegistration(settings.dataDir);
  if (ResumesPending(pending, url)) {
    say(fmt::format("Resuming the registration already waiting in JTL-Wawi (“{}”) …", pending->AppID),
        Importance::Medium);
    log::Info("resuming a pending JTL registration", {{"appId", pending->AppID}, {"regId", pending->RegistrationID}});
    // Resuming skips the pre-flight and draws no new challenge code: the stored code belongs to
    // the request being waited for.
    auto reg = resumingRegistrar(*pending, settings);
    return awaitAcceptance(ctx, settings, reg, *pending, say);
  }

  say("Checking the JTL-Wawi API …", Importance::Medium);
  // One code for the registrar and for the pending file below, since a later resume has to use the
  // code this request was sent with.
  const std::string code = newChallengeCode();
  auto reg = newRegistrar(url, code, settings);
  // Checked first, so an API that does not answer properly is reported before a request is sent or
  // a file written.
  if (auto st = reg.Preflight(ctx); !st) {
    log::Warn("JTL pre-flight failed", {{"baseUrl", reg.BaseURL()}, {"err", st.error()}});
    say(registrationErrorText(st.error(), url), Importance::Danger);
    return Fail(st.error());
  }
  say("Sending registration request to JTL-Wawi …", Importance::Medium);
  auto sent = reg.RegisterNewInstance(ctx, wizardRegistrationRequest(settings.version));
  if (!sent) {
    log::Warn("JTL app registration failed", {{"baseUrl", reg.BaseURL()}, {"err", sent.error()}});
    say(registrationErrorText(sent.error(), url), Importance::Danger);
    return Fail(sent.error());
  }
  // The route is read after the request was sent, because the registrar can change it while
  // talking to the API.
  jtl::PendingRegistration p{url, code, sent->RegistrationID, sent->AppID, NowUTC(), reg.Legacy()};
  return awaitAcceptance(ctx, settings, reg, p, say);
}

}  // namespace tandril::ui

/*
 * Runs the exchange that gets an API key from JTL-Wawi: a POST announces the app and yields a
 * request id, then GETs on that id are repeated until a user decides. registerOnce and statusOnce
 * turn HTTP codes into errors that the other methods tell apart with Is. legacy_ and findRoute_
 * are shared state: Register or Status may switch the route, and later calls on the same object
 * follow it. So Await belongs on the Registrar that registered, or on one built with the route
 * options of a resumed request.
 */
#include "jtl/registrar.h"

#include <fmt/format.h>

#include "core/text.h"
#include "http/curl_transport.h"
#include "http/status_line.h"
#include "jtl/errors.h"
#include "jtl/json_decode.h"
#include "logging/log.h"

namespace tandril::jtl {

namespace {

// The first 512 bytes of an error answer, trimmed, for the operator message.
std::string bodyStart(std::string_view body) { return std::string(TrimSpace(body.substr(0, 512))); }

// The registration id comes from JTL-Wawi's answer (or a file): escaped as one
// path segment, so it cannot steer the request to another route.
std::string pathSegment(std::string_view s) {
  std::string out;
  // Other bytes become %XX, so "a/b" gives "a%2Fb". The loop variable is unsigned so that bytes
  // above 127 format as two hex digits and not as a negative number.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A passed deadline counts as cancellation too: either way the caller's time is over and asking
// again is pointless.
bool isCancellation(const Error& err) { return Is(err, ErrCanceled()) || Is(err, ErrDeadlineExceeded()); }

}  // namespace

// Counting starts at 1: "tandril/v1" stays as it is for attempt 1 and becomes "tandril/v1-2" for
// attempt 2.
std::string InstanceAppID(std::string_view base, int attempt) {
  if (attempt == 1) return std::string(base);
  return fmt::format("{}-{}", base, attempt);
}

std::string InstanceDisplayName(std::string_view base, int attempt) {
  if (attempt == 1) return std::string(base);
  return fmt::format("{} ({})", base, attempt);
}

Registrar::Registrar(std::string_view baseURL, std::string challengeCode)
    : Registrar(baseURL, std::move(challengeCode), Options{}) {}

// The sleeper is held as a plain pointer and not owned, so it must outlive the Registrar.
// findRoute is dropped when legacy is set, since the search leads from the versioned route to the
// legacy one.
Registrar::Registrar(std::string_view baseURL, std::string challengeCode, Options opts)
    : baseURL_(baseURL),
      challengeCode_(std::move(challengeCode)),
      httpClient_(opts.transport ? std::move(opts.transport) : http::DefaultTransport(), opts.requestTimeout),
      sleeper_(opts.sleeper ? opts.sleeper : &RealSleeper()),
      legacy_(opts.legacy),
      findRoute_(opts.findRoute && !opts.legacy) {
  if (!baseURL_.ends_with('/')) baseURL_ += '/';
}

Registrar NewRegistrar(std::string_view baseURL, std::string challengeCode) {
  return Registrar(baseURL, std::move(challengeCode));
}

// Relies on the slash the constructor ensures: a base of "x/api" is stored as "x/api/" and gives
// "x/api/v1/authentication".
std::string Registrar::endpoint() const { return baseURL_ + (legacy_ ? "authentication" : "v1/authentication"); }

http::Request Registrar::newRequest(std::string method, std::string url) const {
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  http::SetHeader(req.headers, "x-challengecode", challengeCode_);
  if (legacy_) http::SetHeader(req.headers, "api-version", "2.0");
  return req;
}

Result<std::string> Registrar::registerOnce(const Context& ctx, const AppRegistrationRequest& body) {
  http::Request req = newRequest("POST", endpoint());
  http::SetHeader(req.headers, "Content-Type", "application/json");
  // Serialised once and captured, so each call of the body function returns the same bytes.
  req.body = [payload = MarshalRegistrationRequest(body)] { return payload; };
  auto res = httpClient_.Do(ctx, req);
  if (!res) return FailWrap(res.error(), "send registration request");
  switch (res->status) {
    case 200:
    case 201: {
      registrationStatusInfo info;
      if (auto st = DecodeBody(res->body, info); !st) return FailWrap(st.error(), "decode registration response");
      // Without an id there is nothing to poll for, so a success answer lacking one counts as a
      // failure.
      if (info.RegistrationRequestID.empty()) return Fail("registration response contains no RegistrationRequestId");
      return info.RegistrationRequestID;
    }
    case 402:
      return Fail(ErrJTLLicenseRequired());
    case 403:
      return Fail(ErrNoRegistrationHandler());
    // Kept apart from the default case because Register looks for this error to switch routes.
    case 404:
      return Fail(errRegistrationPathNotFound());
    case 409:
      return Fail(ErrAppAlreadyRegistered());
    default:
      return Fail(
          fmt::format("registration request failed: {}: {}", http::StatusLine(res->status), bodyStart(res->body)));
  }
}

Result<std::string> Registrar::Register(const Context& ctx, const AppRegistrationRequest& req) {
  auto id = registerOnce(ctx, req);
  if (!id && !legacy_ && Is(id.error(), errRegistrationPathNotFound())) {
    // Set before the second try, because endpoint() and newRequest read it, and left set whatever
    // that try returns. Later attempts of RegisterNewInstance therefore go straight to the legacy
    // route.
    legacy_ = true;
    id = registerOnce(ctx, req);
  }
  return id;
}

Result<InstanceRegistration> Registrar::RegisterNewInstance(const Context& ctx, const AppRegistrationRequest& req) {
  for (int attempt = 1; attempt <= MaxRegistrationAttempts; ++attempt) {
    // Copied from req in each round so that suffixes do not pile up: attempt 3 gives
    // "tandril/v1-3", not "tandril/v1-2-3".
    AppRegistrationRequest r = req;
    r.AppID = InstanceAppID(req.AppID, attempt);
    r.DisplayName = InstanceDisplayName(req.DisplayName, attempt);
    auto id = Register(ctx, r);
    if (id) return InstanceRegistration{r.AppID, std::move(*id)};
    // Another app id would not cure other errors, so they end the loop at once.
    if (!Is(id.error(), ErrAppAlreadyRegistered()) && !Is(id.error(), ErrRegistrationConsumed())) {
      return std::unexpected(id.error());
    }
    log::Info("app id already registered in JTL-Wawi, trying the next instance number",
              {{"appId", r.AppID}, {"attempt", attempt}});
  }
  // Wrapping keeps ErrAppAlreadyRegistered recognisable, which RegistrationHelp and
  // RegistrationSettled depend on.
  return Fail(Error::WrapWithMessage(
      fmt::format("{}: tried {} instance numbers up to {}", ErrAppAlreadyRegistered().Message(),
                  MaxRegistrationAttempts, Quote(InstanceAppID(req.AppID, MaxRegistrationAttempts))),
      ErrAppAlreadyRegistered()));
}

Result<RegistrationPoll> Registrar::statusOnce(const Context& ctx, std::string_view registrationID, int& httpStatus) {
  httpStatus = 0;
  http::Request req = newRequest("GET", endpoint() + "/" + pathSegment(registrationID));
  auto res = httpClient_.Do(ctx, req);
  if (!res) return FailWrap(res.error(), "fetch registration status");
  // Filled before the body is decoded, so Status can tell an undecodable 200 from no answer at
  // all.
  httpStatus = res->status;
  switch (res->status) {
    case 200: {
      registrationInformation info;
      if (auto st = DecodeBody(res->body, info); !st) return FailWrap(st.error(), "decode registration status");
      return RegistrationPoll{info.RequestStatusInfo.Status, info.APIKey.value_or("")};
    }
    case 402:
      return Fail(ErrJTLLicenseRequired());
    case 410:
      return Fail(ErrRegistrationConsumed());
    default:
      return Fail(
          fmt::format("registration status failed: {}: {}", http::StatusLine(res->status), bodyStart(res->body)));
  }
}

Result<RegistrationPoll> Registrar::Status(const Context& ctx, std::string_view registrationID) {
  int httpStatus = 0;
  auto poll = statusOnce(ctx, registrationID, httpStatus);
  // No answer says nothing about the route, so findRoute_ stays on and the next call searches
  // again.
  if (!findRoute_ || httpStatus == 0) return poll;
  // The first answer tells the route: a versioned route that does not know the
  // request at all sends the question to the legacy route.
  if (httpStatus != 404) {
    findRoute_ = false;
    return poll;
  }
  // Switched for the trial because endpoint() and newRequest read it. A 404 followed by 200 or 410
  // on the legacy route keeps it; 404 on both restores the versioned route and ends the search.
  legacy_ = true;
  int legacyStatus = 0;
  auto legacy = statusOnce(ctx, registrationID, legacyStatus);
  if (legacyStatus == 0 || legacyStatus == 404) {
    legacy_ = false;
    // Unanswered: asked again with the next poll. Unknown there too: the versioned answer stands.
    if (legacyStatus == 404) findRoute_ = false;
    return poll;
  }
  findRoute_ = false;
  log::Info("the registration request is on the legacy route, waiting for it there");
  return legacy;
}

tandril::Status Registrar::Preflight(const Context& ctx) {
  auto res = Status(ctx, "preflight-probe");
  if (res) return {};
  const Error& err = res.error();
  // Tested before the transport check: a cancelled request carries the same "fetch registration
  // status" prefix and would otherwise be reported as an unreachable API.
  if (Is(err, ErrJTLLicenseRequired()) || isCancellation(err)) return std::unexpected(err);
  if (isTransportError(err)) return FailWrap(err, fmt::format("could not reach the JTL-Wawi API at {}", baseURL_));
  return {};  // the API answered, if not to this made-up request
}

Result<std::string> Registrar::Await(const Context& ctx, std::string_view registrationID,
                                     std::chrono::nanoseconds interval, std::chrono::nanoseconds timeout,
                                     const std::function<void(int attempt)>& onPoll) {
  // One deadline spans the polls and the waits between them; it does not start anew each round.
  auto [wctx, cancel] = WithTimeout(ctx, std::chrono::duration_cast<Context::Clock::duration>(timeout));
  ScopedCancel release(cancel);
  int failures = 0;
  for (int attempt = 1;; ++attempt) {
    const auto pollStart = std::chrono::steady_clock::now();
    auto poll = Status(wctx, registrationID);
    if (!poll) {
      const Error& err = poll.error();
      if (isDefinitiveRegistrationError(err)) return std::unexpected(err);
      // 39 failures followed by a pending answer start again at 0, while the 40th in a row ends
      // the wait.
      if (++failures >= MaxConsecutivePollFailures) {
        return FailWrap(err, fmt::format("gave up after {} consecutive failed status polls", failures));
      }
      log::Warn("registration status poll failed, still waiting",
                {{"attempt", attempt}, {"consecutive_failures", failures}, {"err", err}});
    } else if (poll->Status == RegistrationRejected) {
      return Fail(ErrRegistrationRejected());
    } else if (poll->Status == RegistrationAccepted) {
      // The key is handed out once, so polling on could not bring it.
      if (poll->APIKey.empty()) return Fail("registration accepted but no API key in response");
      return std::move(poll->APIKey);
    } else {
      failures = 0;
    }
    // Reached only while the wait goes on: a final answer, a definitive error or the 40th failure
    // returns above without this call.
    if (onPoll) onPoll(attempt);
    // Polls start `interval` apart, like ticks of a clock.
    const auto spent = std::chrono::steady_clock::now() - pollStart;
    // With an interval of 5 s, a round of 2 s is followed by a wait of 3 s, and one of 7 s by the
    // next poll at once. Time spent in onPoll counts as part of the round.
    const auto wait = spent < interval ? interval - spent : std::chrono::nanoseconds(0);
    if (auto st = sleeper_->Sleep(wctx, wait); !st || wctx.Err()) {
      // The context's own error takes precedence, so a timeout stays recognisable as
      // ErrDeadlineExceeded for RegistrationHelp.
      return FailWrap(wctx.Err().value_or(st ? ErrCanceled() : st.error()), "waiting for confirmation in JTL-Wawi");
    }
  }
}

// Rejection is absent because Await reads it from the status of a successful poll, not from an
// error.
bool isDefinitiveRegistrationError(const Error& err) {
  return Is(err, ErrRegistrationConsumed()) || Is(err, ErrJTLLicenseRequired()) || isCancellation(err);
}

// Matches the text statusOnce puts before a failed request, so rewording it there changes what
// Preflight reports.
bool isTransportError(const Error& err) {
  return err.Message().find("fetch registration status:") != std::string::npos;
}

// Cancellation and timeout are left out, unlike in isDefinitiveRegistrationError: they end one
// wait, but the request can be waited for again.
bool RegistrationSettled(const Error& err) {
  return Is(err, ErrRegistrationRejected()) || Is(err, ErrRegistrationConsumed()) ||
         Is(err, ErrAppAlreadyRegistered()) || Is(err, ErrJTLLicenseRequired());
}

bool RegistrationSettled(const std::optional<Error>& err) { return !err || RegistrationSettled(*err); }

}  // namespace tandril::jtl

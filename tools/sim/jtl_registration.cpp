// The app registration flow: an app posts a registration request with a challenge
// code, a Wawi user accepts or rejects it (here: the control API, or automatically
// after some polls), and the app polls the request until it receives its API key,
// exactly once.
#include <fmt/format.h>

#include <algorithm>

#include "jtl_sim_impl.h"
#include "sim/rng.h"

namespace tandril::sim {

namespace {

// Formats the two numbers as a version 4 UUID: the literal 4 and the literal a fix the version and
// variant digits, so bits 12 to 15 of the first number and 48 to 51 of the second are dropped.
// 0x0123456789abcdef and 0xfedcba9876543210 give 01234567-89ab-4def-afed-ba9876543210.
std::string Guid(uint64_t a, uint64_t b) {
  return fmt::format("{:08x}-{:04x}-4{:03x}-a{:03x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff, b >> 52,
                     b & 0xffffffffffffULL);
}

Json StatusInfo(const RegistrationInfo& r) {
  return Json{{"AppId", r.appId}, {"RegistrationRequestId", r.id}, {"Status", r.status}};
}

}  // namespace

// Depends only on the seed and the request id, so the same seed and id give the same key again.
// Two mixes with different constants supply the two halves of the 32 hex digits.
std::string JtlSim::Impl::makeKey(const std::string& registrationId) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a of the request id
  for (unsigned char c : registrationId) h = (h ^ c) * 0x100000001b3ULL;
  uint64_t a = Mix(opts.seed ^ 0x4b3e, h);
  uint64_t b = Mix(opts.seed ^ 0x4b3f, h);
  return fmt::format("{:016x}{:016x}", a, b);
}

namespace {

// The caller must hold ctlMu. An empty key asks for a generated one. The final key also goes into
// issuedKeys, a step that setting r.apiKey directly would miss.
void Accept(JtlSim::Impl& in, RegistrationInfo& r, const std::string& key) {
  r.status = kRegistrationAccepted;
  r.apiKey = key.empty() ? in.makeKey(r.id) : key;
  in.issuedKeys.insert(r.apiKey);
}

}  // namespace

// ctlMu is held for the whole call. That makes the duplicate test and the append one step, and
// likewise the test and the setting of keyFetched, so two simultaneous polls cannot both receive
// the key.
Answer JtlSim::Impl::registration(const httplib::Request& req, const RouteMatch& m) {
  const bool legacy = !m.name.starts_with("v1/");
  std::lock_guard lk(ctlMu);
  if (switches.licenseRequired) return Problem(402, "Payment Required", "no JTL-Wawi API licence is booked");
  if (!legacy && regMode.legacyOnly) return Problem(404, "Not Found");
  const std::string challenge = req.get_header_value("x-challengecode");

  if (req.method == "POST") {
    if (regMode.noHandler) {
      return Problem(403, "Forbidden", "no JTL-Wawi client is signed in to take the registration request");
    }
    if (challenge.empty()) return Problem(400, "Bad Request", "the x-challengecode header is missing");
    Json body = Json::parse(req.body, nullptr, false);
    // The order matters: contains must hold before body["AppId"] is read, because operator[] on a
    // non-const Json would insert a missing key.
    if (body.is_discarded() || !body.is_object() || !body.contains("AppId") || !body["AppId"].is_string() ||
        body["AppId"].get<std::string>().empty()) {
      return Problem(400, "Bad Request", "the body is no registration request with an AppId");
    }
    const std::string appId = body["AppId"].get<std::string>();
    // Registrations of any status count, so an AppId stays taken after a rejection.
    const bool taken =
        std::find(regMode.takenAppIds.begin(), regMode.takenAppIds.end(), appId) != regMode.takenAppIds.end() ||
        std::any_of(registrations.begin(), registrations.end(),
                    [&](const RegistrationInfo& r) { return r.appId == appId; });
    if (taken) return Problem(409, "Conflict", "an app with this AppId is already registered");
    // Raised only after the checks, so refused requests use up no serial and do not shift the ids
    // of later ones.
    ++regSerial;
    RegistrationInfo r;
    r.id = Guid(Mix(opts.seed ^ 0x7e61, uint64_t(regSerial)), Mix(opts.seed ^ 0x7e62, uint64_t(regSerial)));
    r.appId = appId;
    auto text = [&](const char* key) {
      return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    r.displayName = text("DisplayName");
    r.version = text("Version");
    r.challengeCode = challenge;
    r.legacy = legacy;
    r.body = req.body;
    // A threshold of 0 decides at once, and rejection wins if both are 0. A negative one matches
    // neither this test nor the > 0 tests for polls, so the request waits for the control API.
    if (regMode.autoRejectAfterPolls == 0) {
      r.status = kRegistrationRejected;
    } else if (regMode.autoAcceptAfterPolls == 0) {
      Accept(*this, r, "");
    }
    registrations.push_back(r);
    return JsonAnswer(201, StatusInfo(r));
  }

  const std::string& id = m.params.at(0);
  auto it =
      std::find_if(registrations.begin(), registrations.end(), [&](const RegistrationInfo& r) { return r.id == id; });
  if (it == registrations.end()) return Problem(404, "Not Found", "no registration request with this id");
  RegistrationInfo& r = *it;
  if (challenge != r.challengeCode) return Problem(401, "Unauthorized", "the challenge code does not match");
  if (r.keyFetched) return Problem(410, "Gone", "the API key of this registration was already handed out");
  // Only polls that pass the checks above count. With autoAcceptAfterPolls at 2 and no automatic
  // rejection, the first poll answers pending, the second accepts and carries the key, and the
  // third gets the 410.
  ++r.polls;
  if (r.status == kRegistrationPending) {
    if (regMode.autoRejectAfterPolls > 0 && r.polls >= regMode.autoRejectAfterPolls) {
      r.status = kRegistrationRejected;
    } else if (regMode.autoAcceptAfterPolls > 0 && r.polls >= regMode.autoAcceptAfterPolls) {
      Accept(*this, r, "");
    }
  }
  Json out{{"RequestStatusInfo", StatusInfo(r)}, {"Token", nullptr}, {"GrantedScopes", nullptr}};
  if (r.status == kRegistrationAccepted) {
    out["Token"] = Json{{"ApiKey", r.apiKey}};
    out["GrantedScopes"] = Json::array({"all.read"});
    r.keyFetched = true;
  }
  return JsonAnswer(200, out);
}

RegistrationSwitches JtlSim::RegistrationMode() const {
  std::lock_guard lk(impl_->ctlMu);
  return impl_->regMode;
}

// Pending requests meet the new thresholds at their next poll, except that a 0 is acted on only
// when a request is posted.
void JtlSim::SetRegistrationMode(const RegistrationSwitches& s) {
  std::lock_guard lk(impl_->ctlMu);
  impl_->regMode = s;
}

std::vector<RegistrationInfo> JtlSim::Registrations() const {
  std::lock_guard lk(impl_->ctlMu);
  return impl_->registrations;
}

Result<std::string> JtlSim::AcceptRegistration(const std::string& id, const std::string& apiKey) {
  std::lock_guard lk(impl_->ctlMu);
  auto& regs = impl_->registrations;
  auto it = std::find_if(regs.begin(), regs.end(), [&](const RegistrationInfo& r) { return r.id == id; });
  if (it == regs.end()) return Fail(fmt::format("no registration request {}", id));
  // Keeps a decision final: a second accept would replace a key that is already in issuedKeys.
  if (it->status != kRegistrationPending) return Fail(fmt::format("registration request {} is no longer pending", id));
  Accept(*impl_, *it, apiKey);
  return it->apiKey;
}

Status JtlSim::RejectRegistration(const std::string& id) {
  std::lock_guard lk(impl_->ctlMu);
  auto& regs = impl_->registrations;
  auto it = std::find_if(regs.begin(), regs.end(), [&](const RegistrationInfo& r) { return r.id == id; });
  if (it == regs.end()) return Fail(fmt::format("no registration request {}", id));
  if (it->status != kRegistrationPending) return Fail(fmt::format("registration request {} is no longer pending", id));
  it->status = kRegistrationRejected;
  return {};
}

}  // namespace tandril::sim

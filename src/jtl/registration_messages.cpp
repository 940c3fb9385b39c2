/*
 * Builds and serialises the app registration request and decodes JTL-Wawi's answers to it. The
 * status answer embeds the same object that answers the registration itself, so its decoder calls
 * the other one for that part.
 */
#include "jtl/registration_messages.h"

#include "core/base64.h"
#include "jtl/json_decode.h"

namespace tandril::jtl {

AppRegistrationRequest StandardRegistrationRequest(std::string version) {
  AppRegistrationRequest r;
  r.AppID = RegistrationAppID;
  r.DisplayName = RegistrationDisplayName;
  r.Description = RegistrationDescription;
  r.Version = std::move(version);
  r.ProviderName = RegistrationProviderName;
  r.ProviderWebsite = RegistrationProviderWebsite;
  r.MandatoryApiScopes = {"all.read"};
  return r;
}

std::string MarshalRegistrationRequest(const AppRegistrationRequest& req) {
  // ordered_json keeps the keys in the order they are inserted; the plain json type would sort
  // them by name.
  nlohmann::ordered_json j;
  j["AppId"] = req.AppID;
  j["DisplayName"] = req.DisplayName;
  j["Description"] = req.Description;
  j["Version"] = req.Version;
  j["ProviderName"] = req.ProviderName;
  j["ProviderWebsite"] = req.ProviderWebsite;
  j["MandatoryApiScopes"] = req.MandatoryApiScopes;
  // The key is written in either case: an absent list gives null, an empty one gives [].
  j["OptionalApiScopes"] = req.OptionalApiScopes ? nlohmann::ordered_json(*req.OptionalApiScopes) : nullptr;
  j["AppIcon"] = req.AppIcon ? nlohmann::ordered_json(Base64Encode(*req.AppIcon)) : nullptr;
  j["RegistrationType"] = req.RegistrationType;
  // Invalid UTF-8 in a text is replaced rather than failing the whole request.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status FromJSON(const json& j, registrationStatusInfo& out) {
  // Clears what a reused object held, so fields missing from the answer do not keep old values.
  out = {};
  jsonread::Reader r(j, "registration status");
  r.Str("AppId", out.AppID);
  r.Str("RegistrationRequestId", out.RegistrationRequestID);
  r.Int("Status", out.Status);
  return r.Done();
}

Status FromJSON(const json& j, registrationInformation& out) {
  out = {};
  jsonread::Reader r(j, "registration information");
  if (const json* info = r.Object("RequestStatusInfo")) {
    if (auto st = FromJSON(*info, out.RequestStatusInfo); !st) return st;
  }
  if (const json* token = r.Object("Token")) {
    jsonread::Reader t(*token, "registration token");
    // Read into a local first, so APIKey stays unset if the token cannot be decoded. A token with
    // an empty key does set it, and Await then reports the missing key.
    std::string key;
    t.Str("ApiKey", key);
    if (auto st = t.Done(); !st) return st;
    out.APIKey = std::move(key);
  }
  if (const json* scopes = r.Raw("GrantedScopes")) out.GrantedScopes = scopes->dump();
  return r.Done();
}

}  // namespace tandril::jtl

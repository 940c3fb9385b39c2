// The messages of the app registration with JTL-Wawi: the request an app sends,
// and the answers about the request and its status.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tandril::jtl {

// Values of a registration request's "Status"; anything else counts as pending.
inline constexpr int RegistrationPending = 0;
inline constexpr int RegistrationRejected = 1;
inline constexpr int RegistrationAccepted = 2;

// What this program registers as.
inline constexpr char RegistrationAppID[] = "tandril/v1";
inline constexpr char RegistrationDisplayName[] = "Tandril";
inline constexpr char RegistrationDescription[] = "Synchronizes orders from JTL WaWi to Veltra.";
inline constexpr char RegistrationProviderName[] = "Veltra";
inline constexpr char RegistrationProviderWebsite[] = "https://veltra.io";

// Written as compact JSON with the keys in declaration order.
struct AppRegistrationRequest {
  std::string AppID;                                          // "AppId"
  std::string DisplayName;                                    // "DisplayName"
  std::string Description;                                    // "Description"
  std::string Version;                                        // "Version"
  std::string ProviderName;                                   // "ProviderName"
  std::string ProviderWebsite;                                // "ProviderWebsite"
  std::vector<std::string> MandatoryApiScopes;                // "MandatoryApiScopes"
  std::optional<std::vector<std::string>> OptionalApiScopes;  // "OptionalApiScopes": null when absent
  std::optional<std::string> AppIcon;                         // "AppIcon": bytes as standard base64; null when absent
  int RegistrationType = 0;                                   // "RegistrationType"
};

// This program's request with the given version: scope "all.read", no optional
// scopes and no icon (null); the wizard adds an empty scope list and its logo.
AppRegistrationRequest StandardRegistrationRequest(std::string version);

std::string MarshalRegistrationRequest(const AppRegistrationRequest& req);

// The answer to a registration request, also part of the status answer.
struct registrationStatusInfo {
  std::string AppID;                  // "AppId"
  std::string RegistrationRequestID;  // "RegistrationRequestId"
  int64_t Status = 0;                 // "Status"
};

// The answer to a status request.
struct registrationInformation {
  registrationStatusInfo RequestStatusInfo;  // "RequestStatusInfo"
  std::optional<std::string> APIKey;         // "Token"."ApiKey"; absent without "Token"
  std::string GrantedScopes = "null";        // "GrantedScopes": kept as JSON text, not used
};

Status FromJSON(const nlohmann::json& j, registrationStatusInfo& out);
Status FromJSON(const nlohmann::json& j, registrationInformation& out);

}  // namespace tandril::jtl

// A registration request still waiting for acceptance in JTL-Wawi, kept in the
// data directory so that the next wizard start waits for the same request
// instead of sending a new one. The challenge code is stored protected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace tandril::jtl {

struct PendingRegistration {
  std::string BaseURL;         // "baseUrl": as the user entered it
  std::string ChallengeCode;   // "challengeCode": in the clear here, protected in the file
  std::string RegistrationID;  // "registrationId"
  std::string AppID;           // "appId"
  Time StartedAt;              // "startedAt": when the request was sent
  // "legacy": the request went to the legacy registration route, where its
  // status has to be asked for too (the key is written only when true).
  bool Legacy = false;
};

// Writes the file in one piece (temporary file, flushed, renamed over it).
Status SavePendingRegistration(const std::string& dataDir, const PendingRegistration& reg);
// The stored registration, or nullopt when there is none usable: missing,
// unreadable, without registration id or base URL, its challenge code cannot be
// unprotected, or started more than PendingRegistrationTTL ago.
std::optional<PendingRegistration> LoadPendingRegistration(const std::string& dataDir);
// The registration in the file's text, its challenge code unprotected; an error
// for anything unusable but its age.
Result<PendingRegistration> ParsePendingRegistration(std::string_view text);
// Deletes the file; one that does not exist is fine.
Status ClearPendingRegistration(const std::string& dataDir);

}  // namespace tandril::jtl

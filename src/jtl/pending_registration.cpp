/*
 * Keeps a registration that is still under way in one JSON file in the data directory, with its
 * challenge code encrypted. Saving builds the whole text before touching the disk; loading reads,
 * parses and then checks the age. Parsing words its errors, while loading turns every failure into
 * "nothing pending".
 */
#include "jtl/pending_registration.h"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json_read.h"
#include "datadir/layout.h"
#include "jtl/registrar.h"
#include "platform/credentials.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"

namespace tandril::jtl {

namespace {

// How an unset start time is written and read: the zero time of the program that
// defined this file's format.
constexpr char kZeroTimeText[] = "0001-01-01T00:00:00Z";

std::string filePath(const std::string& dataDir) {
  return platform::PathText(platform::Utf8Path(dataDir) / datadir::pendingRegistrationFileName);
}

Result<std::string> marshal(const PendingRegistration& reg) {
  auto protectedCode = platform::EncryptString(reg.ChallengeCode);
  if (!protectedCode) return std::unexpected(protectedCode.error());
  nlohmann::ordered_json j;
  j["baseUrl"] = reg.BaseURL;
  j["challengeCode"] = *protectedCode;
  j["registrationId"] = reg.RegistrationID;
  j["appId"] = reg.AppID;
  // An unset time gets a fixed text that ParsePendingRegistration recognises, so it comes back
  // unset.
  j["startedAt"] = reg.StartedAt.IsZero() ? std::string(kZeroTimeText) : FormatRFC3339Nano(reg.StartedAt);
  if (reg.Legacy) j["legacy"] = true;
  // With `replace`, invalid UTF-8 in a field becomes U+FFFD; the default handler would throw out
  // of this function.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> readFile(const std::string& path) {
  auto text = platform::ReadFileIfExists(path);
  // The outer check is a failed read, the inner one a file that does not exist; callers cannot
  // tell them apart.
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

}  // namespace

Status SavePendingRegistration(const std::string& dataDir, const PendingRegistration& reg) {
  auto data = marshal(reg);
  if (!data) return FailWrap(data.error(), "marshal pending registration");
  // Before setup nothing may have made the data directory yet; config.yaml
  // would create it in the same way.
  if (auto st = platform::MakeDirs(dataDir); !st) return st;
  return platform::WriteFileAtomic(filePath(dataDir), *data, 0600, "pending-registration-*.json");
}

Result<PendingRegistration> ParsePendingRegistration(std::string_view text) {
  auto j = jsonread::Parse(text);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return Fail("pending registration: not a JSON object");
  PendingRegistration reg;
  std::string protectedCode, startedAt;
  jsonread::Reader r(*j, "pending registration");
  r.Str("baseUrl", reg.BaseURL);
  r.Str("challengeCode", protectedCode);
  r.Str("registrationId", reg.RegistrationID);
  r.Str("appId", reg.AppID);
  r.Str("startedAt", startedAt);
  r.Bool("legacy", reg.Legacy);
  // Must come before the texts are used, since a field of the wrong type is only reported here.
  if (auto st = r.Done(); !st) return std::unexpected(st.error());
  if (!startedAt.empty() && startedAt != kZeroTimeText) {
    auto t = ParseRFC3339(startedAt);
    if (!t) return FailWrap(t.error(), "pending registration: field startedAt");
    reg.StartedAt = *t;
  }
  auto code = platform::DecryptString(protectedCode);
  if (!code) return FailWrap(code.error(), "pending registration: field challengeCode");
  reg.ChallengeCode = std::move(*code);
  // An empty appId or challenge code passes this check; only these two fields are required.
  if (reg.RegistrationID.empty() || reg.BaseURL.empty())
    return Fail("pending registration: no registration id or base URL");
  return reg;
}

std::optional<PendingRegistration> LoadPendingRegistration(const std::string& dataDir) {
  auto text = readFile(filePath(dataDir));
  if (!text) return std::nullopt;
  auto reg = ParsePendingRegistration(*text);
  if (!reg) return std::nullopt;
  // A registration without a start time does not expire, and an age of exactly the TTL still
  // counts as valid. An expired file stays on disk.
  if (!reg->StartedAt.IsZero() && NowUTC().Sub(reg->StartedAt) > PendingRegistrationTTL) return std::nullopt;
  return std::move(*reg);
}

Status ClearPendingRegistration(const std::string& dataDir) {
  const std::string path = filePath(dataDir);
  std::error_code ec;
  // The error_code overload reports failure without throwing. A file that is already gone counts
  // as success, so clearing twice is fine.
  std::filesystem::remove(platform::Utf8Path(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    std::string text = ec.message();
    // The text follows "remove <path>" in the message, so "Permission denied" becomes "permission
    // denied". The cast matters because tolower is undefined for negative char values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Fail(Wrap(NewOsError(std::move(text), ec.value()), fmt::format("remove {}", path)));
  }
  return {};
}

}  // namespace tandril::jtl

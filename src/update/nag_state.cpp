#include "update/nag_state.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "datadir/layout.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "update/json_time.h"
#include "update/user_dirs.h"

namespace tandril::update {

using platform::RemoveIfExists;

namespace {

using namespace std::chrono_literals;

constexpr auto toastInterval = 24h;
constexpr auto maxSnooze = 24h;

}  // namespace

Result<NagState> ParseNagState(std::string_view text) {
  auto doc = jsonread::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  NagState s;
  jsonread::Reader rd(*doc, "nag state");
  rd.Str("version", s.version);
  struct field {
    const char* key;
    std::optional<Time>* out;
  };
  for (auto [key, out] :
       {field{"snoozeUntil", &s.snoozeUntil}, field{"lastToastAt", &s.lastToastAt}, field{"lastNagAt", &s.lastNagAt}}) {
    std::string text;
    rd.Str(key, text);
    if (!rd.Ok()) break;
    if (text.empty()) {
      if (rd.Raw(key) && !rd.Raw(key)->is_null()) rd.Failf(fmt::format("field {}: empty time text", key));
      continue;
    }
    auto t = ParseJSONTime(text);
    if (!t) {
      rd.Failf(fmt::format("field {}: {}", key, t.error().Message()));
      break;
    }
    *out = *t;
  }
  if (auto st = rd.Done(); !st) return std::unexpected(st.error());
  return s;
}

bool NagState::snoozed(const Time& now) const {
  return snoozeUntil && now < *snoozeUntil && snoozeUntil->Sub(now) <= maxSnooze;
}

std::string NagStateDir() {
  if (auto local = platform::GetEnv("LOCALAPPDATA"); !local.empty()) return platform::JoinPath(local, "Tandril");
  if (auto conf = UserConfigDir(); !conf.empty()) return platform::JoinPath(conf, "Tandril");
  return ".";
}

NagState LoadNagState(const std::string& dir, const std::string& version) {
  auto text = platform::ReadFileIfExists(platform::JoinPath(dir, datadir::nagStateFileName));
  if (text && *text) {
    if (auto s = ParseNagState(**text); s && s->version == version) return std::move(*s);
  }
  NagState fresh;
  fresh.version = version;
  return fresh;
}

Status SaveNagState(const std::string& dir, const NagState& state) {
  if (state.version.empty()) return Fail("SaveNagState: version required");
  if (auto st = platform::MakeDirs(dir); !st) return FailWrap(st.error(), fmt::format("create {}", dir));
  nlohmann::ordered_json j;
  j["version"] = state.version;
  j["snoozeUntil"] = FormatJSONTime(state.snoozeUntil);
  j["lastToastAt"] = FormatJSONTime(state.lastToastAt);
  j["lastNagAt"] = FormatJSONTime(state.lastNagAt);
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  auto st = platform::WriteFileAtomic(platform::JoinPath(dir, datadir::nagStateFileName), text, 0600, "nag-*.json");
  if (st) return {};
  const auto* failed = platform::FailedWrite(st.error());
  const Error cause = st.error().Unwrap().value_or(st.error());
  if (!failed) return st;
  switch (failed->step) {
    case platform::WriteStep::create:
      return FailWrap(cause, "create temp file");
    case platform::WriteStep::write:
      return FailWrap(cause, fmt::format("write {}", failed->tempPath));
    case platform::WriteStep::rename:
      break;
  }
  return FailWrap(cause, "rename nag state");
}

Status ClearNagState(const std::string& dir) {
  return RemoveIfExists(platform::JoinPath(dir, datadir::nagStateFileName));
}

int TierFor(const std::optional<Time>& detectedAt, const Time& now) {
  if (!detectedAt) return 0;
  const Duration age = now.Sub(*detectedAt);
  if (age >= 168h) return 3;
  if (age < 72h) return 1;
  return 2;
}

bool ShouldToast(int tier, const Time& now, const NagState& state) {
  if (tier <= 0 || state.snoozed(now)) return false;
  if (!state.lastToastAt) return true;
  return *state.lastToastAt > now || now.Sub(*state.lastToastAt) >= toastInterval;
}

bool ShouldNag(int tier, const Time& now, bool atStartup, const NagState& state) {
  Duration interval{};
  if (tier == 2) {
    interval = 4h;
  } else if (tier >= 3) {
    interval = 1h;
  } else {
    return false;
  }
  if (state.snoozed(now)) return false;
  if (atStartup || !state.lastNagAt) return true;
  return *state.lastNagAt > now || now.Sub(*state.lastNagAt) >= interval;
}

}  // namespace tandril::update

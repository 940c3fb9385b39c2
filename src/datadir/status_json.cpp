#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <type_traits>

#include "core/json_read.h"
#include "datadir/status.h"
#include "platform/file_io.h"

namespace tandril::datadir {

using ojson = nlohmann::ordered_json;

int Progress::Percent() const {
  if (Total <= 0) return 0;
  if (Done >= Total) return 100;
  if (Done <= 0) return 0;
  // 128-bit product: a huge done count must not overflow on its way to a percent.
  return static_cast<int>(static_cast<__int128>(Done) * 100 / Total);
}

namespace {

ojson optBool(const std::optional<bool>& b) { return b ? ojson(*b) : ojson(nullptr); }

// An enum's text under `key`: absent or null leaves `out` alone, and so does an
// empty text where the key is optional (written only when not empty); a text
// that names no value fails the record, so a reader never guesses at a state.
template <typename E, typename Out>
void readEnum(jsonread::Reader& r, std::string_view key, Out& out, Result<E> (*parse)(std::string_view)) {
  const auto* raw = r.Raw(key);
  if (!raw || raw->is_null()) return;
  std::string text;
  r.Str(key, text);
  if (!r.Ok()) return;
  if (text.empty() && std::is_same_v<Out, std::optional<E>>) return;
  auto v = parse(text);
  if (!v)
    r.Failf(fmt::format("field {}: {}", key, v.error().Message()));
  else
    out = *v;
}

}  // namespace

std::string MarshalStatus(const SyncStatus& s) {
  ojson j = ojson::object();
  j["status"] = ToText(s.Status);
  if (s.LastSyncTime) j["lastSyncTime"] = FormatRFC3339Nano(*s.LastSyncTime);
  j["lastSyncCount"] = s.LastSyncCount;
  j["errorCount"] = s.ErrorCount;
  j["givenUpCount"] = s.GivenUpCount;
  if (!s.LastError.empty()) j["lastError"] = s.LastError;
  if (s.NextSyncTime) j["nextSyncTime"] = FormatRFC3339Nano(*s.NextSyncTime);
  j["ordersSynced"] = s.OrdersSynced;
  j["inventorySynced"] = s.InventorySynced;
  j["sentToVeltra"] = s.SentToVeltra;
  j["jtlTotal"] = s.JTLTotal;
  if (s.HistoryFrom) j["historyFrom"] = FormatRFC3339Nano(*s.HistoryFrom);
  j["jtlReachable"] = optBool(s.JTLReachable);
  j["veltraReachable"] = optBool(s.VeltraReachable);
  j["licensed"] = optBool(s.Licensed);
  if (!s.ValidationErrors.empty()) {
    ojson list = ojson::array();
    for (const auto& v : s.ValidationErrors)
      list.push_back(ojson{{"id", v.ID}, {"key", v.Key}, {"message", v.Message}});
    j["validationErrors"] = std::move(list);
  }
  j["version"] = s.Version;
  if (s.Operation) j["operation"] = ToText(*s.Operation);
  if (s.Progress)
    j["progress"] = ojson{{"phase", s.Progress->Phase}, {"done", s.Progress->Done}, {"total", s.Progress->Total}};
  if (s.ImportPhase) j["importPhase"] = ToText(*s.ImportPhase);
  if (!s.Activity.empty()) j["activity"] = s.Activity;
  // Error texts come from outside (server answers) and may hold invalid UTF-8:
  // replace such bytes rather than fail the whole status write.
  return j.dump(2, ' ', false, ojson::error_handler_t::replace);
}

Result<SyncStatus> ParseStatus(std::string_view text) {
  auto parsed = jsonread::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& j = *parsed;
  SyncStatus s;
  jsonread::Reader r(j, "status");
  readEnum(r, "status", s.Status, ParseSyncState);
  r.Time("lastSyncTime", s.LastSyncTime);
  r.Int("lastSyncCount", s.LastSyncCount);
  r.Int("errorCount", s.ErrorCount);
  r.Int("givenUpCount", s.GivenUpCount);
  r.Str("lastError", s.LastError);
  r.Time("nextSyncTime", s.NextSyncTime);
  r.Int("ordersSynced", s.OrdersSynced);
  r.Int("inventorySynced", s.InventorySynced);
  r.Int("sentToVeltra", s.SentToVeltra);
  r.Int("jtlTotal", s.JTLTotal);
  r.Time("historyFrom", s.HistoryFrom);
  r.Bool("jtlReachable", s.JTLReachable);
  r.Bool("veltraReachable", s.VeltraReachable);
  r.Bool("licensed", s.Licensed);
  if (const auto* list = r.Array("validationErrors")) {
    for (const auto& item : *list) {
      ValidationError v;
      jsonread::Reader vr(item, "validation error");
      vr.Str("id", v.ID);
      vr.Str("key", v.Key);
      vr.Str("message", v.Message);
      if (auto st = vr.Done(); !st) return std::unexpected(st.error());
      s.ValidationErrors.push_back(std::move(v));
    }
  }
  r.Str("version", s.Version);
  readEnum(r, "operation", s.Operation, ParseCommandType);
  if (const auto* p = r.Object("progress")) {
    datadir::Progress pr;
    jsonread::Reader pr_r(*p, "progress");
    pr_r.Str("phase", pr.Phase);
    pr_r.Int("done", pr.Done);
    pr_r.Int("total", pr.Total);
    if (auto st = pr_r.Done(); !st) return std::unexpected(st.error());
    s.Progress = std::move(pr);
  }
  readEnum(r, "importPhase", s.ImportPhase, ParseImportPhase);
  r.Str("activity", s.Activity);
  if (auto st = r.Done(); !st) return std::unexpected(st.error());
  return s;
}

Result<SyncStatus> ReadStatusFile(const std::string& path) {
  // Not through a stream: a pipe a desktop user planted under the name would
  // hang the reader; anything but a regular file is refused.
  auto text = platform::ReadFileIfExists(path);
  if (!text) return FailWrap(text.error(), "read status file");
  if (!*text) return Fail("read status file: cannot open " + path);
  return ParseStatus(**text);
}

}  // namespace tandril::datadir

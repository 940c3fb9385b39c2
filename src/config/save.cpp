/*
 * Writes a Config as YAML that Unmarshal can read back. Marshal emits the sections in a fixed
 * order, each driven by the same field tables as the loader, with a put overload for every member
 * type. Texts that a reader could mistake for another type are quoted on the way. Save finishes
 * the whole text in memory before it creates the folder or touches the file, so a failure to
 * marshal leaves the disk unchanged.
 */
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "config/config.h"
#include "config/fields.h"
#include "config/yaml_text.h"
#include "platform/file_io.h"

namespace tandril::config {

// Errs towards quoting: the first character alone decides for digits, signs, dots and tildes, so
// "1abc" and ".env" are quoted too, which does not change the text. Empty text counts as typed
// because an unquoted empty value reads back as null, and the loader would then keep the default.
bool LooksTyped(const std::string& s) {
  if (s.empty()) return true;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (std::isdigit(c) || c == '+' || c == '-' || c == '.' || c == '~') return true;
  std::string lower;
  // The cast to unsigned char is required, since tolower is undefined for negative values, which
  // bytes of non-ASCII text can be.
  for (char ch : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* word : {"null", "true", "false", "yes", "no", "on", "off", "y", "n"})
    if (lower == word) return true;
  return false;
}

namespace {

std::string numberText(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  return fmt::format("{}", v);  // shortest form that reads back exactly
}

void put(YAML::Emitter& e, const std::string& v) {
  if (LooksTyped(v))
    e << YAML::DoubleQuoted << v;
  else
    e << v;
}
// Numbers, flags, durations and times go out without the LooksTyped check, so they stay unquoted.
void put(YAML::Emitter& e, int v) { e << std::to_string(v); }
void put(YAML::Emitter& e, double v) { e << numberText(v); }
void put(YAML::Emitter& e, bool v) { e << (v ? "true" : "false"); }
void put(YAML::Emitter& e, Duration v) { e << FormatDuration(v); }
void put(YAML::Emitter& e, const std::optional<Time>& v) {
  if (v)
    e << FormatRFC3339Nano(*v);
  else
    e << YAML::Null;
}
void put(YAML::Emitter& e, const std::optional<bool>& v) {
  if (v)
    put(e, *v);
  else
    e << YAML::Null;
}
void put(YAML::Emitter& e, const std::vector<std::string>& v) {
  // Written as [], which on loading replaces a default list with an empty one.
  if (v.empty()) {
    e << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    return;
  }
  e << YAML::BeginSeq;
  for (const auto& s : v) put(e, s);
  e << YAML::EndSeq;
}

template <typename S>
void section(YAML::Emitter& e, const char* key, const S& s, const std::vector<Field<S>>& table) {
  e << YAML::Key << key << YAML::Value << YAML::BeginMap;
  for (const auto& f : table) {
    // A key left out here reads back as the default at the top level, so omitEmpty suits fields
    // whose default is the zero value. Tenant entries start from zero values and read back the
    // same.
    if (f.omitEmpty && IsZero(s, f.member)) continue;
    e << YAML::Key << f.key << YAML::Value;
    std::visit([&](auto ptr) { put(e, s.*ptr); }, f.member);
  }
  e << YAML::EndMap;
}

}  // namespace

Result<std::string> Marshal(const Config& c) try {
  YAML::Emitter e;
  e.SetNullFormat(YAML::LowerNull);
  e.SetIndent(2);
  e << YAML::BeginMap;
  section(e, "jtl", c.JTL, JTLFields());
  section(e, "veltra", c.Veltra, VeltraFields());
  section(e, "sync", c.Sync, SyncFields());
  section(e, "rateLimit", c.RateLimit, RateLimitFields());
  section(e, "logging", c.Logging, LoggingFields());
  section(e, "update", c.Update, UpdateFields());
  section(e, "service", c.Service, ServiceFields());
  e << YAML::Key << "tenants" << YAML::Value;
  if (c.Tenants.empty()) {
    e << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
  } else {
    e << YAML::BeginSeq;
    for (const auto& t : c.Tenants) {
      e << YAML::BeginMap;
      e << YAML::Key << "id" << YAML::Value;
      put(e, t.ID);
      e << YAML::Key << "idPrefix" << YAML::Value;
      put(e, t.IDPrefix);
      section(e, "jtl", t.JTL, JTLFields());
      section(e, "veltra", t.Veltra, VeltraFields());
      section(e, "sync", t.Sync, SyncFields());
      e << YAML::EndMap;
    }
    e << YAML::EndSeq;
  }
  e << YAML::EndMap;
  // The emitter records misuse, such as an unclosed group, instead of throwing, so its state is
  // checked before the text is used.
  if (!e.good()) return Fail(e.GetLastError());
  std::string out = e.c_str();
  out += '\n';
  return out;
} catch (const std::exception& e) {
  return Fail(e.what());
}

Status Save(const std::string& path, const Config& cfg) {
  auto text = Marshal(cfg);
  if (!text) return FailWrap(text.error(), "marshal config");
  // A bare file name has no parent part, so there is no folder to create.
  if (std::string dir = platform::ParentDir(path); !dir.empty()) {
    if (auto st = platform::MakeDirs(dir); !st) return FailWrap(st.error(), "create config dir");
  }
  // A link at the name is replaced, never written through: the wizard may run
  // with administrator rights, and a link planted by a desktop user could point
  // at a system file. A file that is there keeps its permissions.
  return platform::WriteFileAtomic(path, *text, platform::RegularFileMode(path).value_or(0644));
}

}  // namespace tandril::config

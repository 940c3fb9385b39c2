/*
 * Turns YAML text into a Config. Unmarshal starts from the defaults and hands the parsed document
 * to the Decoder, which walks each mapping through entries, looks keys up in the field tables and
 * picks a value overload by the member's type. The first failure travels back up as a Status and
 * the partly filled Config is dropped. Load adds the file reading around this and, after a
 * successful parse, the migration of older layouts.
 */
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "config/config.h"
#include "config/fields.h"
#include "platform/file_io.h"

namespace tandril::config {

namespace {

const char* kindName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Scalar:
      return "a single value";
    default:
      return "nothing";
  }
}

// Builds the dotted name used in messages: "tenants[0]" and "id" give "tenants[0].id", and a
// top-level key stands alone.
std::string keyPath(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// Reads YAML nodes into the records. Every failure names the line (1-based) and,
// where a value is at fault, the key.
class Decoder {
 public:
  using EntryFn = std::function<Status(const std::string& key, const YAML::Node& keyNode, const YAML::Node& value)>;

  // Calls fn for every entry of a mapping; null means "nothing here".
  Status entries(const YAML::Node& node, const YAML::Node& at, const std::string& path, const EntryFn& fn) {
    // An empty section such as "sync:" changes nothing, so its fields keep the values they had,
    // which are the defaults at the top level.
    if (node.IsNull()) return {};
    if (!node.IsMap()) {
      if (path.empty())
        return fail(node, at, "", fmt::format("expected a mapping at the top level, found {}", kindName(node)));
      return fail(node, at, path, fmt::format("expected a mapping, found {}", kindName(node)));
    }
    // Maps each key to its first line. The check runs before fn, so a repeated key is refused even
    // when its name is unknown.
    std::map<std::string, int> seen;
    for (auto it = node.begin(); it != node.end(); ++it) {
      // The iterator hands out temporaries: keep copies (they share the document).
      const YAML::Node k = it->first;
      const YAML::Node v = it->second;
      if (!k.IsScalar()) continue;  // cannot name a setting
      const std::string& key = k.Scalar();
      int line = lineOf(k, node);
      if (auto [pos, fresh] = seen.emplace(key, line); !fresh)
        return Fail(fmt::format("line {}: mapping key \"{}\" already defined at line {}", line, key, pos->second));
      if (auto st = fn(key, k, v); !st) return st;
    }
    return {};
  }

  template <typename S>
  Status fields(const YAML::Node& node, const YAML::Node& at, const std::string& path, S& out,
                const std::vector<Field<S>>& table) {
    // The table drives the lookup: the visit unpacks the member pointer for the matching key, and
    // its type selects the value overload. A new field type therefore needs an overload here and a
    // matching put in save.cpp.
    return entries(node, at, path, [&](const std::string& key, const YAML::Node& k, const YAML::Node& v) -> Status {
      for (const auto& f : table) {
        if (key != f.key) continue;
        return std::visit([&](auto ptr) { return value(v, k, keyPath(path, key), out.*ptr); }, f.member);
      }
      return {};  // unknown keys are ignored
    });
  }

  // Handles one list entry. The nested blocks use the same field tables as the top level, so a
  // field added to a table is read in both places.
  Status tenant(const YAML::Node& node, const std::string& path, Tenant& t) {
    return entries(node, node, path, [&](const std::string& key, const YAML::Node& k, const YAML::Node& v) -> Status {
      std::string p = keyPath(path, key);
      if (key == "id") return value(v, k, p, t.ID);
      if (key == "idPrefix") return value(v, k, p, t.IDPrefix);
      if (key == "jtl") return fields(v, k, p, t.JTL, JTLFields());
      if (key == "veltra") return fields(v, k, p, t.Veltra, VeltraFields());
      if (key == "sync") return fields(v, k, p, t.Sync, SyncFields());
      return {};
    });
  }

  // The list is built aside and replaces out as a whole once each entry has decoded; a null value
  // empties it.
  Status tenants(const YAML::Node& node, const YAML::Node& at, std::vector<Tenant>& out) {
    if (node.IsNull()) {
      out.clear();
      return {};
    }
    if (!node.IsSequence()) return fail(node, at, "tenants", fmt::format("expected a list, found {}", kindName(node)));
    std::vector<Tenant> list;
    for (size_t i = 0; i < node.size(); ++i) {
      Tenant t;  // entries start from zero values, not from the defaults
      // A null entry passes through entries without error and so still adds a tenant with zero
      // values.
      if (auto st = tenant(node[i], fmt::format("tenants[{}]", i), t); !st) return st;
      list.push_back(std::move(t));
    }
    out = std::move(list);
    return {};
  }

  // Top-level dispatch. A section name added here must also be written by Marshal, or saving would
  // drop the setting.
  Status config(const YAML::Node& root, Config& c) {
    return entries(root, root, "", [&](const std::string& key, const YAML::Node& k, const YAML::Node& v) -> Status {
      if (key == "jtl") return fields(v, k, key, c.JTL, JTLFields());
      if (key == "veltra") return fields(v, k, key, c.Veltra, VeltraFields());
      if (key == "sync") return fields(v, k, key, c.Sync, SyncFields());
      if (key == "rateLimit") return fields(v, k, key, c.RateLimit, RateLimitFields());
      if (key == "logging") return fields(v, k, key, c.Logging, LoggingFields());
      if (key == "update") return fields(v, k, key, c.Update, UpdateFields());
      if (key == "service") return fields(v, k, key, c.Service, ServiceFields());
      if (key == "tenants") return tenants(v, k, c.Tenants);
      return {};
    });
  }

 private:
  static int lineOf(const YAML::Node& n, const YAML::Node& fallback) {
    YAML::Mark m = n.Mark();
    if (m.is_null()) m = fallback.Mark();
    return m.is_null() ? 0 : m.line + 1;
  }

  static std::unexpected<Error> fail(const YAML::Node& n, const YAML::Node& at, const std::string& path,
                                     std::string_view msg) {
    int line = lineOf(n, at);
    std::string where = line > 0 ? fmt::format("line {}: ", line) : std::string();
    if (path.empty()) return Fail(where + std::string(msg));
    return Fail(fmt::format("{}{}: {}", where, path, msg));
  }

  // A single value; a mapping or list where one value belongs is refused.
  static Result<std::string> scalar(const YAML::Node& v, const YAML::Node& at, const std::string& path,
                                    std::string_view what) {
    if (!v.IsScalar()) return fail(v, at, path, fmt::format("expected {}, found {}", what, kindName(v)));
    return v.Scalar();
  }

  // Takes an optional sign and decimal, 0x or 0o digits: "0x1F" gives 31, "-0o17" gives -15, and
  // "010" is plain decimal 10. On failure out stays untouched.
  static bool parseInt(std::string_view s, int& out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() > 2 && s[0] == '0' && s[1] == 'o') {
      base = 8;
      s.remove_prefix(2);
    }
    // from_chars would accept a minus of its own, so a second sign as in "+-5" or "0x-5" has to be
    // refused here.
    if (s.empty() || s[0] == '+' || s[0] == '-') return false;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The end pointer must reach the end of the text, or "12abc" would pass as 12.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    if (neg) v = -v;
    // Parsing in 64 bits lets a value such as 3000000000 be read and then refused instead of
    // wrapping into an int.
    if (v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
  }

  static bool parseDouble(std::string_view s, double& out) {
    // These are YAML's spellings for infinity and not-a-number, which from_chars does not know.
    // numberText in save.cpp writes ".inf", "-.inf" and ".nan", so such values survive a save and
    // a load.
    static const std::pair<const char*, double> specials[] = {
        {".inf", HUGE_VAL},   {".Inf", HUGE_VAL},  {".INF", HUGE_VAL},   {"+.inf", HUGE_VAL},
        {"+.Inf", HUGE_VAL},  {"+.INF", HUGE_VAL}, {"-.inf", -HUGE_VAL}, {"-.Inf", -HUGE_VAL},
        {"-.INF", -HUGE_VAL}, {".nan", NAN},       {".NaN", NAN},        {".NAN", NAN},
    };
    for (const auto& [text, v] : specials) {
      if (s == text) {
        out = v;
        return true;
      }
    }
    // from_chars takes no leading plus, so it is stripped first; the check after it keeps "+-1.5"
    // from being read as -1.5.
    bool plus = !s.empty() && s[0] == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  }

  // Uses the yaml-cpp conversion, which also takes words such as yes, no, on and off. LooksTyped
  // quotes those words when they are meant as text.
  static bool parseBool(const YAML::Node& v, bool& out) { return YAML::convert<bool>::decode(v, out); }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path, std::string& out) {
    // Null leaves the current value alone, here and in the int, double, bool and Duration
    // overloads. An empty text must therefore be written as "" to replace a default.
    if (v.IsNull()) return {};
    auto s = scalar(v, at, path, "a text");
    if (!s) return std::unexpected(s.error());
    out = *s;
    return {};
  }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path, int& out) {
    if (v.IsNull()) return {};
    auto s = scalar(v, at, path, "a whole number");
    if (!s) return std::unexpected(s.error());
    if (!parseInt(*s, out)) return fail(v, at, path, fmt::format("cannot read \"{}\" as a whole number", *s));
    return {};
  }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path, double& out) {
    if (v.IsNull()) return {};
    auto s = scalar(v, at, path, "a number");
    if (!s) return std::unexpected(s.error());
    if (!parseDouble(*s, out)) return fail(v, at, path, fmt::format("cannot read \"{}\" as a number", *s));
    return {};
  }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path, bool& out) {
    if (v.IsNull()) return {};
    auto s = scalar(v, at, path, "true or false");
    if (!s) return std::unexpected(s.error());
    if (!parseBool(v, out)) return fail(v, at, path, fmt::format("cannot read \"{}\" as true or false", *s));
    return {};
  }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path, Duration& out) {
    if (v.IsNull()) return {};
    auto s = scalar(v, at, path, "a duration");
    if (!s) return std::unexpected(s.error());
    auto d = ParseDuration(*s);
    if (!d) return fail(v, at, path, d.error().Message());
    out = *d;
    return {};
  }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path, std::optional<Time>& out) {
    // For optional members null is a value of its own and clears what was there.
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    auto s = scalar(v, at, path, "a point in time");
    if (!s) return std::unexpected(s.error());
    auto t = ParseTimeOrDate(*s);
    if (!t) return fail(v, at, path, t.error().Message());
    out = *t;
    return {};
  }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path, std::optional<bool>& out) {
    // Null is handled before the plain bool overload is called, since that one would report
    // success and leave b false, turning "not set" into "false".
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    bool b = false;
    if (auto st = value(v, at, path, b); !st) return st;
    out = b;
    return {};
  }

  static Status value(const YAML::Node& v, const YAML::Node& at, const std::string& path,
                      std::vector<std::string>& out) {
    if (v.IsNull()) {
      out.clear();
      return {};
    }
    if (!v.IsSequence()) return fail(v, at, path, fmt::format("expected a list of texts, found {}", kindName(v)));
    // A list in the file replaces the earlier one and is not appended to it. Items are gathered
    // aside, so a bad item leaves out as it was; a null item becomes an empty text.
    std::vector<std::string> list;
    for (size_t i = 0; i < v.size(); ++i) {
      std::string item;
      if (auto st = value(v[i], v, fmt::format("{}[{}]", path, i), item); !st) return st;
      list.push_back(std::move(item));
    }
    out = std::move(list);
    return {};
  }
};

}  // namespace

Result<Config> Unmarshal(std::string_view text) {
  // Starting from the defaults is what gives absent keys their values. Empty text parses to a null
  // root, so it yields the defaults unchanged.
  Config c = DefaultConfig();
  try {
    YAML::Node root = YAML::Load(std::string(text));
    Decoder d;
    if (auto st = d.config(root, c); !st) return std::unexpected(st.error());
  } catch (const YAML::Exception& e) {
    // Some yaml-cpp exceptions carry no position; the others count from zero and are shifted to
    // start at 1.
    if (e.mark.is_null()) return Fail(e.msg);
    return Fail(fmt::format("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return c;
}

Result<Config> Load(const std::string& path) {
  auto data = platform::ReadFileIfExists(path);
  if (!data) return FailWrap(data.error(), "read config");
  // A missing file is not an error and yields the defaults at once.
  if (!*data) return DefaultConfig();
  auto c = Unmarshal(**data);
  if (!c) return FailWrap(c.error(), "parse config");
  // Migration has to follow the complete parse, because it copies the finished top-level blocks
  // into a tenant. Tenant ids and prefixes are not checked here; ValidateTenants does that
  // separately.
  c->MigrateTenants();
  c->MigrateUpdateHost();
  return c;
}

}  // namespace tandril::config

#include "core/json_read.h"

#include <fmt/format.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

#include "core/text.h"

namespace tandril::jsonread {

const json* Find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (EqualsIgnoringASCIICase(it.key(), key)) return &*it;
  return nullptr;
}

namespace {

// Token names the parser puts after "; expected ": fixed words, never document text.
bool isTokenName(std::string_view s) {
  for (std::string_view name :
       {"<uninitialized>", "true literal", "false literal", "null literal", "string literal", "number literal", "'['",
        "'{'", "']'", "'}'", "':'", "','", "<parse error>", "end of input", "'[', '{', or a literal", "unknown token"})
    if (s == name) return true;
  return false;
}

// The parser's own message quotes what it read last ("last read: '...'"), which
// may be part of a credential in the document: keep only the position and the
// kinds of token it met and expected.
std::string describeParseError(const json::parse_error& e) {
  std::string_view what = e.what();
  if (auto tag = what.find("] "); what.starts_with("[json.exception.") && tag != std::string_view::npos)
    what.remove_prefix(tag + 2);
  const auto last = what.find("; last read:");
  if (last == std::string_view::npos) return std::string(what);
  std::string out(what.substr(0, last));
  // The quoted text may itself hold "; expected ": only a known token name counts.
  const std::string_view rest = what.substr(last);
  if (auto expected = rest.rfind("; expected "); expected != std::string_view::npos) {
    if (isTokenName(rest.substr(expected + 11))) out += rest.substr(expected);
  }
  return out;
}

// The out-of-range message quotes the number token ("number overflow parsing
// '1e400'"): digits only, kept short.
std::string describeRangeError(const json::out_of_range& e) {
  std::string_view what = e.what();
  std::string_view token;
  if (auto open = what.find('\''); open != std::string_view::npos) {
    token = what.substr(open + 1);
    if (auto close = token.rfind('\''); close != std::string_view::npos) token = token.substr(0, close);
  }
  constexpr size_t shown = 40;
  if (token.size() > shown) return fmt::format("number out of range: {}...", token.substr(0, shown));
  return fmt::format("number out of range: {}", token);
}

// No record here nests more than a few levels. The library builds and frees a
// tree without recursion, but writing one back (dump) and comparing recurse, so
// a document nested a million deep would end the process there.
constexpr int maxDepth = 512;

bool nestedTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<json> Parse(std::string_view text) {
  if (nestedTooDeep(text)) return Fail(fmt::format("JSON nested deeper than {} levels", maxDepth));
  // Nothing the library throws may leave here: a number no double holds
  // (1e400) is an out-of-range exception, not a parse error, and an outside
  // document must never end the process.
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    return Fail(describeParseError(e));
  } catch (const json::out_of_range& e) {
    return Fail(describeRangeError(e));
  } catch (const json::exception& e) {
    return Fail(fmt::format("invalid JSON (error {})", e.id));
  } catch (const std::bad_alloc&) {
    return Fail("JSON document too large to read");
  }
}

Reader::Reader(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
  if (!obj_.is_object() && !obj_.is_null())
    err_ = Error(fmt::format("{}: expected an object, got {}", where_, obj_.type_name()));
}

const json* Reader::get(std::string_view key) {
  if (err_ || !obj_.is_object()) return nullptr;
  const json* v = Find(obj_, key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

void Reader::typeError(std::string_view key, std::string_view want, const json& got) {
  if (!err_) err_ = Error(fmt::format("{}: field {}: expected {}, got {}", where_, key, want, got.type_name()));
}

void Reader::Failf(std::string message) {
  if (!err_) err_ = Error(fmt::format("{}: {}", where_, message));
}

Status Reader::Done() const {
  if (err_) return std::unexpected(*err_);
  return {};
}

void Reader::Str(std::string_view key, std::string& out) {
  if (auto v = get(key)) {
    if (v->is_string())
      out = v->get<std::string>();
    else
      typeError(key, "string", *v);
  }
}

void Reader::Int(std::string_view key, int64_t& out) {
  if (auto v = get(key)) {
    // Values outside the 64-bit range are refused rather than wrapped. A double
    // of exactly -2^63 is refused too: it is what -9223372036854775809 (and
    // anything down to 1024 below) reads as, so it cannot be told apart.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
      typeError(key, "integer", *v);
    } else if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else if (v->is_number_float() && std::trunc(v->get<double>()) == v->get<double>() && v->get<double>() > -limit &&
               v->get<double>() < limit) {
      out = static_cast<int64_t>(v->get<double>());
    } else {
      typeError(key, "integer", *v);
    }
  }
}

void Reader::Int(std::string_view key, int& out) {
  int64_t x = out;
  Int(key, x);
  if (x < INT_MIN || x > INT_MAX) {
    if (auto v = get(key)) typeError(key, "integer", *v);
    return;
  }
  out = static_cast<int>(x);
}

void Reader::Int(std::string_view key, std::optional<int64_t>& out) {
  if (get(key)) {
    int64_t x = 0;
    Int(key, x);
    if (Ok()) out = x;
  }
}

void Reader::Float(std::string_view key, double& out) {
  if (auto v = get(key)) {
    if (v->is_number())
      out = v->get<double>();
    else
      typeError(key, "number", *v);
  }
}

void Reader::Float(std::string_view key, std::optional<double>& out) {
  if (get(key)) {
    double x = 0;
    Float(key, x);
    if (Ok()) out = x;
  }
}

void Reader::Bool(std::string_view key, bool& out) {
  if (auto v = get(key)) {
    if (v->is_boolean())
      out = v->get<bool>();
    else
      typeError(key, "boolean", *v);
  }
}

void Reader::Bool(std::string_view key, std::optional<bool>& out) {
  if (get(key)) {
    bool x = false;
    Bool(key, x);
    if (Ok()) out = x;
  }
}

void Reader::Time(std::string_view key, std::optional<tandril::Time>& out) {
  if (auto v = get(key)) {
    if (!v->is_string()) return typeError(key, "time text", *v);
    auto t = ParseRFC3339(v->get<std::string>());
    if (!t) {
      if (!err_) err_ = Wrap(t.error(), fmt::format("{}: field {}", where_, key));
      return;
    }
    out = *t;
  }
}

void Reader::Time(std::string_view key, tandril::Time& out) {
  std::optional<tandril::Time> t;
  Time(key, t);
  if (t) out = *t;
}

void Reader::StrList(std::string_view key, std::vector<std::string>& out) {
  if (auto v = get(key)) {
    if (!v->is_array()) return typeError(key, "list", *v);
    std::vector<std::string> r;
    for (const auto& e : *v) {
      if (e.is_null()) {
        r.emplace_back();
      } else if (!e.is_string()) {
        return typeError(key, "list of strings", e);
      } else {
        r.push_back(e.get<std::string>());
      }
    }
    out = std::move(r);
  }
}

const json* Reader::Object(std::string_view key) {
  auto v = get(key);
  if (v && !v->is_object()) {
    typeError(key, "object", *v);
    return nullptr;
  }
  return v;
}

const json* Reader::Array(std::string_view key) {
  auto v = get(key);
  if (v && !v->is_array()) {
    typeError(key, "list", *v);
    return nullptr;
  }
  return v;
}

}  // namespace tandril::jsonread

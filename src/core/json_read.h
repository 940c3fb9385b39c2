// Reading outside JSON records: keys match case-insensitively (an exact match
// wins), unknown keys are ignored, a missing or null value leaves the field at
// its zero value, and a value of the wrong type fails the whole record.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::jsonread {

using nlohmann::json;

// The value under `key` (exact match first, then case-insensitive), or nullptr.
const json* Find(const json& obj, std::string_view key);

// Parses text; a syntax error is returned as an error value.
Result<json> Parse(std::string_view text);

// Collects the first type error while fields are read one after the other.
class Reader {
 public:
  // `where` names the record in error messages ("sales order").
  Reader(const json& obj, std::string where);

  bool IsObject() const { return obj_.is_object(); }
  const json* Raw(std::string_view key) const { return obj_.is_object() ? Find(obj_, key) : nullptr; }

  void Str(std::string_view key, std::string& out);
  void Int(std::string_view key, int64_t& out);
  void Int(std::string_view key, int& out);
  void Int(std::string_view key, std::optional<int64_t>& out);
  void Float(std::string_view key, double& out);
  void Float(std::string_view key, std::optional<double>& out);
  void Bool(std::string_view key, bool& out);
  void Bool(std::string_view key, std::optional<bool>& out);
  // RFC 3339 text; the decoded offset is kept.
  void Time(std::string_view key, std::optional<tandril::Time>& out);
  void Time(std::string_view key, tandril::Time& out);
  void StrList(std::string_view key, std::vector<std::string>& out);
  // A nested object or list read by the caller; returns nullptr for absent/null,
  // and records a type error when the value is not of the expected kind.
  const json* Object(std::string_view key);
  const json* Array(std::string_view key);

  // Records a failure found by the caller.
  void Failf(std::string message);
  Status Done() const;
  bool Ok() const { return !err_; }

 private:
  const json* get(std::string_view key);
  void typeError(std::string_view key, std::string_view want, const json& got);
  const json& obj_;
  std::string where_;
  std::optional<Error> err_;
};

}  // namespace tandril::jsonread

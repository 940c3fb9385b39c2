// One table per section: the YAML key, the field and whether an empty value is
// left out on save. Reading, writing and the inert-settings check walk the same
// tables, so key names and order live in one place.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.h"

namespace tandril::config {

template <typename S>
using Member = std::variant<std::string S::*, int S::*, double S::*, bool S::*, Duration S::*, std::optional<Time> S::*,
                            std::optional<bool> S::*, std::vector<std::string> S::*>;

template <typename S>
struct Field {
  const char* key;
  Member<S> member;
  bool omitEmpty = false;
};

const std::vector<Field<JTLConfig>>& JTLFields();
const std::vector<Field<VeltraConfig>>& VeltraFields();
const std::vector<Field<SyncConfig>>& SyncFields();
const std::vector<Field<RateLimitConfig>>& RateLimitFields();
const std::vector<Field<LoggingConfig>>& LoggingFields();
const std::vector<Field<UpdateConfig>>& UpdateFields();
const std::vector<Field<ServiceConfig>>& ServiceFields();

// Zero value: 0, false, empty text or list, absent.
template <typename S>
bool IsZero(const S& s, const Member<S>& m) {
  return std::visit(
      [&](auto ptr) {
        const auto& v = s.*ptr;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>)
          return v.empty();
        else if constexpr (std::is_same_v<T, std::optional<Time>> || std::is_same_v<T, std::optional<bool>>)
          return !v.has_value();
        else if constexpr (std::is_same_v<T, Duration>)
          return v.count() == 0;
        else
          return v == T{};
      },
      m);
}

// Equal values; points in time must also carry the same offset.
template <typename S>
bool SameValue(const S& a, const S& b, const Member<S>& m) {
  return std::visit(
      [&](auto ptr) {
        const auto& x = a.*ptr;
        const auto& y = b.*ptr;
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::optional<Time>>)
          return x.has_value() == y.has_value() && (!x || x->Identical(*y));
        else
          return x == y;
      },
      m);
}

}  // namespace tandril::config

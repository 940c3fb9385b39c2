// The texts under which the enums of status.json and the command files are
// written: one table per enum, in the order of its values, so that each text is
// spelled once and a value without a text does not compile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"

namespace tandril::datadir {

template <typename E>
struct EnumText {
  E value;
  std::string_view text;
};

// Found with As<> on the error of a Parse...() whose text names no value.
struct UnknownEnumText {
  std::string text;
};

// `unknown <what> "<text>"`, carrying UnknownEnumText.
inline Error UnknownEnumTextError(std::string_view what, std::string_view text) {
  return Error::WithDetail("unknown " + std::string(what) + " " + Quote(text), UnknownEnumText{std::string(text)});
}

// Whether the table lists every value once, in the order of the enum.
template <typename E, size_t N>
constexpr bool CoversInOrder(const EnumText<E> (&table)[N], E last) {
  if (static_cast<size_t>(last) + 1 != N) return false;
  for (size_t i = 0; i < N; ++i)
    if (static_cast<size_t>(table[i].value) != i) return false;
  return true;
}

template <typename E, size_t N>
constexpr std::string_view TextOf(const EnumText<E> (&table)[N], E value) {
  return table[static_cast<size_t>(value)].text;
}

// Texts are compared exactly: the writers of both processes spell them this way.
template <typename E, size_t N>
Result<E> ParseEnumText(const EnumText<E> (&table)[N], std::string_view what, std::string_view text) {
  for (const auto& entry : table)
    if (entry.text == text) return entry.value;
  return Fail(UnknownEnumTextError(what, text));
}

}  // namespace tandril::datadir

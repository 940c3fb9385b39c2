// What every fuzz target shares: the input as text, and a selector byte for the
// targets that feed one input to one of several decoders of the same kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tandril::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The first byte picks one of `choices` decoders; the rest is the answer.
struct Selected {
  unsigned choice = 0;
  std::string_view body;
};
inline Selected Select(const uint8_t* data, size_t size, unsigned choices) {
  if (size == 0) return {};
  return {static_cast<unsigned>(data[0]) % choices, Text(data + 1, size - 1)};
}

}  // namespace tandril::fuzz

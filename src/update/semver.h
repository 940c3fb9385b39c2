// Semantic versions read leniently: an optional leading "v", one to three
// numbers (1.2 is 1.2.0), an optional pre-release part after "-" and optional
// build metadata after "+". Precedence as Semantic Versioning 2.0.0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::update {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string prerelease;  // without the "-"
  std::string metadata;    // without the "+"

  // major.minor.patch[-prerelease][+metadata], without a leading "v".
  std::string Canonical() const;
};

std::optional<SemVer> ParseSemVer(std::string_view text);

// <0, 0 or >0 by precedence; build metadata does not take part.
int CompareSemVer(const SemVer& a, const SemVer& b);

}  // namespace tandril::update

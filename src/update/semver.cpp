#include "update/semver.h"

#include <fmt/format.h>

#include <vector>

namespace tandril::update {

namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isIdentChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<uint64_t> parseNumber(std::string_view s) {
  if (!isDigits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto pos = s.find(sep);
    out.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers carry no leading zero.
bool validIdentifiers(std::string_view s, bool prerelease) {
  for (auto id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!isIdentChar(c)) return false;
    if (prerelease && isDigits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int compareIdentifier(std::string_view a, std::string_view b) {
  const bool an = isDigits(a), bn = isDigits(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;  // numeric identifiers rank below alphanumeric ones
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string SemVer::Canonical() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!prerelease.empty()) s += "-" + prerelease;
  if (!metadata.empty()) s += "+" + metadata;
  return s;
}

std::optional<SemVer> ParseSemVer(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.metadata = std::string(text.substr(plus + 1));
    if (!validIdentifiers(v.metadata, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.prerelease = std::string(text.substr(dash + 1));
    if (!validIdentifiers(v.prerelease, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() > 3) return std::nullopt;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = parseNumber(parts[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  return v;
}

int CompareSemVer(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.prerelease == b.prerelease) return 0;
  // A version without pre-release ranks above the same version with one.
  if (a.prerelease.empty()) return 1;
  if (b.prerelease.empty()) return -1;
  auto pa = split(a.prerelease, '.'), pb = split(b.prerelease, '.');
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (int c = compareIdentifier(pa[i], pb[i]); c != 0) return c;
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace tandril::update

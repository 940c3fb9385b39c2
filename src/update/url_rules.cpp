#include "update/url_rules.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/text.h"
#include "update/settings.h"
#include "version/version.h"

namespace tandril::update {

namespace {

struct urlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using urlPtr = std::unique_ptr<CURLU, urlDeleter>;

struct urlParts {
  std::string scheme;  // lower case
  std::string host;    // without port and without the brackets of an IPv6 literal
};

Error parseError(std::string_view raw, CURLUcode rc) {
  return Wrap(Error(curl_url_strerror(rc)), fmt::format("parse url {}", Quote(raw)));
}

Result<urlPtr> parse(std::string_view raw) {
  urlPtr u(curl_url());
  if (!u) return Fail("out of memory");
  std::string s(raw);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return Fail(parseError(raw, rc));
  return u;
}

std::string getPart(CURLU* u, CURLUPart part) {
  char* p = nullptr;
  if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p) return {};
  std::string out(p);
  curl_free(p);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
  return out;
}

// A text without a scheme or host is a URL without host, not a malformed one.
Result<urlParts> splitURL(std::string_view raw) {
  urlPtr u(curl_url());
  if (!u) return Fail("out of memory");
  std::string s(raw);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST || rc == CURLUE_BAD_SCHEME || (rc != CURLUE_OK && s.find("://") == std::string::npos))
    return urlParts{};
  if (rc != CURLUE_OK) return Fail(parseError(raw, rc));
  urlParts p{lower(getPart(u.get(), CURLUPART_SCHEME)), getPart(u.get(), CURLUPART_HOST)};
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  if (auto zone = p.host.find('%'); zone != std::string::npos) p.host.resize(zone);
  return p;
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

// Dotted decimal, four parts of 0-255 without leading zeros.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 4) v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
    if (i < 3) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text: groups of up to four hex digits, one "::", optionally ending in dotted IPv4.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view s) {
  std::array<uint8_t, 16> out{};
  int filled = 0;
  int gap = -1;
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    if (filled == 16) return std::nullopt;
    if (s.find('.') != std::string_view::npos && s.find(':') == std::string_view::npos) {
      auto v4 = parseIPv4(s);
      if (!v4 || filled > 12) return std::nullopt;
      std::ranges::copy(*v4, out.begin() + filled);
      filled += 4;
      s = {};
      break;
    }
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < 5 && hexDigit(s[n]) >= 0) v = v * 16 + static_cast<unsigned>(hexDigit(s[n++]));
    if (n == 0 || n > 4) return std::nullopt;
    out[static_cast<size_t>(filled++)] = static_cast<uint8_t>(v >> 8);
    out[static_cast<size_t>(filled++)] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = filled;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single ":"
    }
  }
  if (gap < 0) {
    if (filled != 16) return std::nullopt;
    return out;
  }
  if (filled == 16) return std::nullopt;
  // Move the groups after "::" to the end.
  std::array<uint8_t, 16> res{};
  std::copy(out.begin(), out.begin() + gap, res.begin());
  std::copy(out.begin() + gap, out.begin() + filled, res.end() - (filled - gap));
  return res;
}

}  // namespace

const HostPolicy& HostPolicy::Build() {
  static const HostPolicy p{BuildAllowedHosts(), version::LoopbackUpdateHostsAllowed()};
  return p;
}

bool isLoopbackHost(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  if (auto v4 = parseIPv4(host)) return (*v4)[0] == 127;
  if (auto v6 = parseIPv6(host)) {
    const auto& b = *v6;
    bool zeroHead = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; });
    if (zeroHead && b[10] == 0 && b[11] == 0 &&
        std::all_of(b.begin() + 12, b.begin() + 15, [](uint8_t x) { return x == 0; }))
      return b[15] == 1;  // ::1
    // An IPv4 address written in IPv6 form (::ffff:127.0.0.1) is that IPv4 address.
    if (zeroHead && b[10] == 0xff && b[11] == 0xff) return b[12] == 127;
  }
  return false;
}

Status RequireSecureURL(std::string_view raw, const HostPolicy& policy) {
  auto u = splitURL(raw);
  if (!u) return std::unexpected(u.error());
  if (u->host.empty()) return Fail(fmt::format("url {} has no host", Quote(raw)));
  if (u->scheme == "https") return {};
  if (u->scheme == "http" && policy.allowLoopback && isLoopbackHost(u->host)) return {};
  return Fail(fmt::format(
      "url {} must use https (plain http is allowed for loopback only, and only in a development build)", Quote(raw)));
}

Status RequireAllowedHost(std::string_view raw, const HostPolicy& policy) {
  auto u = splitURL(raw);
  if (!u) return std::unexpected(u.error());
  if (u->host.empty()) return Fail(fmt::format("url {} has no host", Quote(raw)));
  for (const auto& allowed : policy.allowedHosts)
    if (iequals(u->host, allowed)) return {};
  if (policy.allowLoopback && isLoopbackHost(u->host)) return {};
  return Fail(
      fmt::format("url {} is not on the update host allowlist [{}]", Quote(raw), fmt::join(policy.allowedHosts, " ")));
}

Result<std::string> JoinURLPath(std::string_view base, std::string_view element) {
  auto u = parse(base);
  if (!u) return std::unexpected(u.error());
  std::string path = getPart(u->get(), CURLUPART_PATH);
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  path += element;
  if (CURLUcode rc = curl_url_set(u->get(), CURLUPART_PATH, path.c_str(), 0); rc != CURLUE_OK)
    return Fail(parseError(base, rc));
  return getPart(u->get(), CURLUPART_URL);
}

Result<std::string> AppendToURLPath(std::string_view url, std::string_view suffix) {
  auto u = parse(url);
  if (!u) return std::unexpected(u.error());
  std::string path = getPart(u->get(), CURLUPART_PATH) + std::string(suffix);
  if (CURLUcode rc = curl_url_set(u->get(), CURLUPART_PATH, path.c_str(), 0); rc != CURLUE_OK)
    return Fail(parseError(url, rc));
  return getPart(u->get(), CURLUPART_URL);
}

}  // namespace tandril::update

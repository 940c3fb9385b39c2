/*
 * Checks and takes apart URLs with libcurl's URL API and builds form-encoded query strings by
 * hand. ValidateURL and HostOf both go through parse, so a text the first rejects gives an empty
 * host from the second. EncodeQuery sends each key and value through QueryEscape, and no state is
 * kept between calls.
 */
#include "http/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace tandril::http {

namespace {
struct urlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using urlPtr = std::unique_ptr<CURLU, urlDeleter>;

Result<urlPtr> parse(std::string_view url) {
  urlPtr u(curl_url());
  if (!u) return Fail("out of memory");
  std::string s(url);
  // The flag also accepts schemes this libcurl cannot transfer, so success speaks for the form of
  // the URL only.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return Fail(fmt::format("parse \"{}\": {}", s, curl_url_strerror(rc)));
  return u;
}
}  // namespace

Status ValidateURL(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::unexpected(u.error());
  return {};
}

std::string HostOf(std::string_view url) {
  auto u = parse(url);
  if (!u) return {};
  char* host = nullptr;
  if (curl_url_get(u->get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  // libcurl allocated the text, so it is copied before curl_free releases it.
  std::string out(host);
  curl_free(host);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits pick the first digit, the low four the second: "ü" in UTF-8 is C3 BC
      // and becomes "%C3%BC".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values) {
  // Repeated keys keep their given order: b=1, a=2, b=0 becomes "a=2&b=1&b=0".
  std::ranges::stable_sort(values, {}, &std::pair<std::string, std::string>::first);
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

}  // namespace tandril::http

#include "core/url_text.h"

namespace tandril {

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority after "://" ends: at the path, query or fragment, or
// where the URL itself ends inside a longer text.
bool endsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' ||
         c == '<' || c == '>' || c == ',' || c == ';' || c == ')' || c == ']';
}

// The user information of the URL whose "://" is at `sep`: [begin, end) to
// remove, or begin == end when there is none.
std::pair<size_t, size_t> userInfoAt(std::string_view text, size_t sep) {
  if (sep == 0 || !isSchemeChar(text[sep - 1])) return {0, 0};
  const size_t begin = sep + 3;
  size_t at = std::string_view::npos;
  for (size_t i = begin; i < text.size() && !endsAuthority(text[i]); ++i)
    if (text[i] == '@') at = i;
  if (at == std::string_view::npos) return {0, 0};
  return {begin, at + 1};
}

}  // namespace

bool HasURLUserInfo(std::string_view text) {
  for (size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 3)) {
    auto [begin, end] = userInfoAt(text, sep);
    if (begin != end) return true;
  }
  return false;
}

std::string StripURLUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 3)) {
    auto [begin, end] = userInfoAt(text, sep);
    if (begin == end) continue;
    out.append(text.substr(copied, begin - copied));
    copied = end;
    sep = end - 3;  // go on after the removed part
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tandril

#include "ui/tray/menu_title.h"

#include "ui/widgets/text_parse.h"

namespace tandril::ui {

namespace {

constexpr size_t shortEnough = 53;  // a title of fewer characters stays whole
constexpr size_t keep = 51;
constexpr size_t minCut = 26;  // a word boundary before this byte would cut too much

// Code points of UTF-8 text: every byte that does not continue a sequence.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The byte length of the first n code points.
size_t prefixBytes(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

std::string_view trimRight(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string TruncateMenuTitle(std::string_view text) {
  std::string oneLine(text);
  for (char& c : oneLine)
    if (c == '\r' || c == '\n') c = ' ';
  std::string_view s = TrimSpace(oneLine);
  if (characters(s) < shortEnough) return std::string(s);

  // A sentence ends at "." or "!" before a space or the end: the dots of
  // 12.345 orders or 127.0.0.1 end nothing.
  size_t stop = s.find_first_of(".!");
  while (stop != std::string_view::npos && stop + 1 < s.size() && s[stop + 1] != ' ')
    stop = s.find_first_of(".!", stop + 1);
  if (stop != std::string_view::npos && stop > 0) {
    std::string_view sentence = TrimSpace(s.substr(0, stop + 1));
    if (characters(sentence) < shortEnough) return std::string(sentence);
  }

  std::string_view cut = trimRight(s.substr(0, prefixBytes(s, keep)), " ");
  if (size_t space = cut.rfind(' '); space != std::string_view::npos && space > minCut) cut = cut.substr(0, space);
  return std::string(trimRight(cut, " ,;:")) + "…";
}

}  // namespace tandril::ui

// Low-level JSON writing: the number and text forms the order payload uses.
// Writer appends straight into a std::string's buffer with one capacity check
// per piece, fast enough for tens of thousands of orders per second.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tandril::veltra::jsonwrite {

class Writer {
 public:
  // Appends to `out`; the text is complete once the writer is destroyed.
  explicit Writer(std::string& out) : s_(out), n_(out.size()) {}
  ~Writer() { s_.resize(n_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Raw(char c) { *need(1) = c, ++n_; }
  void Raw(std::string_view v) {
    std::memcpy(need(v.size()), v.data(), v.size());
    n_ += v.size();
  }
  // The shortest decimal form that reads back to the same value: 2, 0.19,
  // 12.5, 1714521600; exponent form only below 1e-6 and from 1e21 on (1e-7,
  // 1e+21). -0 is written as 0. Returns false (and writes nothing) for NaN and
  // infinities, which JSON cannot carry.
  bool Number(double v);
  void Int(int64_t v);
  // A JSON string with quotes. Control characters, '"' and '\' are escaped;
  // invalid UTF-8 bytes become U+FFFD so that the text always reads back.
  void String(std::string_view s);

  // Direct writing: room for k bytes at the returned position; Commit(end)
  // then takes everything up to `end`.
  char* Reserve(size_t k) { return need(k); }
  void Commit(const char* end) { n_ = static_cast<size_t>(end - s_.data()); }

 private:
  char* need(size_t k) {
    if (n_ + k > s_.size()) grow(k);
    return s_.data() + n_;
  }
  void grow(size_t k);

  std::string& s_;
  size_t n_;  // bytes written; s_ holds spare room beyond
};

inline bool AppendNumber(std::string& out, double v) { return Writer(out).Number(v); }
inline void AppendInt(std::string& out, int64_t v) { Writer(out).Int(v); }
inline void AppendString(std::string& out, std::string_view s) { Writer(out).String(s); }

}  // namespace tandril::veltra::jsonwrite

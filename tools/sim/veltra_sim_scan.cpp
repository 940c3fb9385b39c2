// A validating scan of a pushed body: checks the JSON, cuts the list into the
// exact text of its orders and picks out each order's "id" and "orderNumber",
// so that the simulator parses a whole order only when a rule looks into it.
// Far faster than building a tree of every order of a large batch.
#include <cstring>

#include "veltra_sim_impl.h"

namespace tandril::sim::vsim {

namespace {

// Validates the body in one forward pass by recursive descent, building no tree. Orders reads the
// outer list and hands each element to object or value, which call each other for nested content.
// They all share the cursor i_: a parsing method starts on the first character of its token and,
// on success, leaves the cursor just past it. After a failure the cursor is not rewound, so false
// has to be passed straight up, and a Scanner serves for one body only.
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  bool Orders(std::vector<ScannedOrder>& out, std::string& error) {
    space();
    if (!peek('[')) return fail(error, "the body must be a JSON list of orders");
    ++i_;
    space();
    if (peek(']')) {
      ++i_;
    } else {
      while (true) {
        ScannedOrder o;
        size_t start = i_;
        // Objects are called directly rather than through value, because only this call passes the
        // order to fill. Nested objects get nullptr, so an "id" inside a line item cannot replace
        // the order's own.
        if (peek('{')) {
          o.isObject = true;
          if (!object(1, &o)) return fail(error, "the body is not valid JSON");
        } else if (!value(1)) {
          return fail(error, "the body is not valid JSON");
        }
        // Taken before the following space is skipped, so the text ends at the element's last
        // character. For [ {"id":"a"} , 7 ] the two raw texts are {"id":"a"} and 7.
        o.raw = t_.substr(start, i_ - start);
        out.push_back(std::move(o));
        space();
        if (peek(',')) {
          ++i_;
          space();
          continue;
        }
        if (peek(']')) {
          ++i_;
          break;
        }
        return fail(error, "the body is not valid JSON");
      }
    }
    space();
    // Anything but white space after the closing bracket makes the whole body invalid.
    if (i_ != t_.size()) return fail(error, "the body is not valid JSON");
    return true;
  }

 private:
  // Bounds the recursion, so deeply nested input is refused instead of using up the stack. A list
  // element has depth 1 and each level inside adds one.
  static constexpr int kMaxDepth = 512;

  bool fail(std::string& error, const char* msg) {
    error = msg;
    return false;
  }
  bool peek(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool literal(const char* word) {
    size_t n = std::strlen(word);
    // substr stops at the end of the text, so a cut-off "tru" just compares unequal. In "truex"
    // the word matches and the caller then fails on the x.
    if (t_.substr(i_, n) != word) return false;
    i_ += n;
    return true;
  }

  // A string token; `raw` gets its text with the quotes, `escaped` whether it has escapes.
  bool string(std::string_view* raw = nullptr, bool* escaped = nullptr) {
    size_t start = i_++;
    bool esc = false;
    while (i_ < t_.size()) {
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        if (raw) *raw = t_.substr(start, i_ - start);
        if (escaped) *escaped = esc;
        return true;
      }
      // JSON allows control characters in strings only as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        esc = true;
        if (++i_ >= t_.size()) return false;
        char e = t_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i_ + k >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_ + k]))) return false;
          // Stops on the last hex digit; the common step below moves past it, as it does for
          // one-letter escapes.
          i_ += 4;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
          // strchr also finds the terminating zero of its list, hence the separate test for a zero
          // character.
          return false;
        }
      }
      ++i_;
    }
    return false;
  }

  bool digits() {
    size_t s = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > s;
  }
  bool number() {
    if (peek('-')) ++i_;
    // A leading zero stands alone: "012" ends after the 0, and the caller refuses the 1 that
    // follows.
    if (peek('0')) {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++i_;
      if (peek('+') || peek('-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  bool value(int depth) {
    if (depth > kMaxDepth || i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{':
        return object(depth, nullptr);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Every other character lands here and fails in number unless it starts one. This is also
        // how the trailing comma in [1,] is refused.
        return number();
    }
  }

  bool array(int depth) {
    ++i_;
    space();
    if (peek(']')) return ++i_, true;
    while (true) {
      if (!value(depth + 1)) return false;
      space();
      if (peek(']')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
      space();
    }
  }

  // An object; for a top-level order, `o` collects "id" and "orderNumber".
  bool object(int depth, ScannedOrder* o) {
    if (depth > kMaxDepth) return false;
    ++i_;
    space();
    if (peek('}')) return ++i_, true;
    while (true) {
      std::string_view key;
      if (!peek('"') || !string(&key)) return false;
      space();
      if (!peek(':')) return false;
      ++i_;
      space();
      std::string* target = nullptr;
      // The key still has its quotes, so the names compared with it have them too. If a key is
      // repeated, its last string value wins.
      if (o && key == "\"id\"") target = &o->id;
      if (o && key == "\"orderNumber\"") target = &o->orderNumber;
      // A value that is not a string is only validated and leaves the field as it was: {"id":5}
      // scans well but has an empty id, which Evaluate then refuses.
      if (target && peek('"')) {
        std::string_view raw;
        bool escaped = false;
        if (!string(&raw, &escaped)) return false;
        if (!escaped) {
          // Without escapes the text between the quotes is already the value: "A1" with quotes is
          // 4 characters, of which the middle 2 are kept.
          target->assign(raw.substr(1, raw.size() - 2));
        } else {
          // Parsed with exceptions off, so escapes that pass the hex check but form no character,
          // such as a lone surrogate, end in false.
          auto j = Json::parse(raw, nullptr, false);
          if (j.is_discarded() || !j.is_string()) return false;
          *target = j.get<std::string>();
        }
      } else if (!value(depth + 1)) {
        return false;
      }
      space();
      if (peek('}')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
      space();
    }
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

// The orders' raw views point into `text`, which must outlive them. On false, `out` may still hold
// the elements read before the error.
bool ScanOrders(std::string_view text, std::vector<ScannedOrder>& out, std::string& error) {
  out.clear();
  return Scanner(text).Orders(out, error);
}

}  // namespace tandril::sim::vsim

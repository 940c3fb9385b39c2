/*
 * Turns orders into compact JSON and back by running the field lists of order_fields.h with two
 * walkers, Obj for writing and In for reading. On the way out, writeRecord opens an Obj per
 * record, nested records come back to writeRecord, and all text goes through one Sink into one
 * string. A number JSON cannot carry is noted in the Sink and turned into an error after the order
 * is written. On the way in, the text is parsed to a tree first, then readRecord walks it with one
 * In per object and passes the first nested failure upwards.
 */
#include "veltra/order_json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "core/json_read.h"
#include "veltra/json_write.h"
#include "veltra/order_fields.h"

namespace tandril::veltra {

namespace {

// The first number JSON cannot carry; writing goes on so that the hot path
// has no early exits.
struct Sink {
  // Keeps spare room at the end of the caller's string, which gets its true length only when the
  // Sink is destroyed.
  jsonwrite::Writer w;
  // Views the key literal itself, so it stays valid after the Obj that reported it is gone.
  std::string_view badKey;
  double badValue = 0;
  bool bad = false;
  explicit Sink(std::string& out) : w(out) {}
};

// Declared ahead because Obj calls it for nested records while its definition needs Obj.
template <typename T>
void writeRecord(Sink& s, const T& record);

// One JSON object, the writer's walker of order_fields.h; keys are written in call order. Keys are string literals,
// so that each costs one copy.
class Obj {
 public:
  // The braces follow the object's lifetime: the closing one is written by the destructor, so an
  // Obj has to end before its parent writes anything more.
  explicit Obj(Sink& s) : s_(s) { s_.w.Raw('{'); }
  ~Obj() { s_.w.Raw('}'); }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  // N counts the literal's terminating zero. For "id" N is 3, and the N + 3 = 6 reserved bytes are
  // just enough for ,"id": with its comma. The key is copied unescaped, so it must not contain
  // quotes or backslashes.
  template <size_t N>
  void Key(const char (&k)[N]) {
    // ,"key":  (no comma before the first key)
    char* p = s_.w.Reserve(N + 3);
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    std::memcpy(p, k, N - 1);
    p += N - 1;
    *p++ = '"';
    *p++ = ':';
    s_.w.Commit(p);
  }
  template <size_t N>
  void Str(const char (&k)[N], const std::string& v) {
    Key(k);
    s_.w.String(v);
  }
  template <size_t N>
  void StrOmit(const char (&k)[N], const std::string& v) {
    if (!v.empty()) Str(k, v);
  }
  template <size_t N>
  void Num(const char (&k)[N], double v) {
    Key(k);
    if (!s_.w.Number(v)) {
      // Number wrote nothing, so a 0 stands in to keep the text well-formed until sinkStatus
      // reports the failure.
      s_.w.Raw('0');
      if (!s_.bad) s_.bad = true, s_.badKey = std::string_view(k, N - 1), s_.badValue = v;
    }
  }
  template <size_t N>
  void NumOmit(const char (&k)[N], const std::optional<double>& v) {
    if (v) Num(k, *v);
  }
  template <size_t N>
  void Int(const char (&k)[N], int64_t v) {
    Key(k);
    s_.w.Int(v);
  }
  template <size_t N>
  void IntOmit(const char (&k)[N], const std::optional<int64_t>& v) {
    if (v) Int(k, *v);
  }
  template <size_t N>
  void BoolOmit(const char (&k)[N], bool v) {
    if (v) {
      Key(k);
      s_.w.Raw("true");
    }
  }
  template <size_t N>
  void StrListOmit(const char (&k)[N], const std::vector<std::string>& v) {
    if (v.empty()) return;
    Key(k);
    s_.w.Raw('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) s_.w.Raw(',');
      s_.w.String(v[i]);
    }
    s_.w.Raw(']');
  }
  // Writes [] for an empty vector; ListOmit and ListOrNull decide beforehand whether it gets here.
  template <size_t N, typename T>
  void List(const char (&k)[N], const std::vector<T>& v) {
    Key(k);
    s_.w.Raw('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) s_.w.Raw(',');
      writeRecord(s_, v[i]);
    }
    s_.w.Raw(']');
  }
  template <size_t N, typename T>
  void ListOmit(const char (&k)[N], const std::vector<T>& v) {
    if (!v.empty()) List(k, v);
  }
  template <size_t N, typename T>
  void ListOrNull(const char (&k)[N], const std::optional<std::vector<T>>& v) {
    if (v) return List(k, *v);
    Key(k);
    s_.w.Raw("null");
  }
  template <size_t N, typename T>
  void Object(const char (&k)[N], const T& v) {
    Key(k);
    writeRecord(s_, v);
  }
  template <size_t N, typename T>
  void OptObject(const char (&k)[N], const std::optional<T>& v) {
    if (v) Object(k, *v);
  }

 private:
  Sink& s_;
  bool first_ = true;
};

template <typename T>
void writeRecord(Sink& s, const T& record) {
  Obj o(s);
  fields::Walk(o, record);
}

// Names the order and the bare key, without the path to it. The Sink's bad flag is never cleared,
// so a batch has to ask after each order or the wrong one would be named.
Status sinkStatus(const Sink& s, const OrderV2& o) {
  if (!s.bad) return {};
  return Fail(
      fmt::format("order {:?}: unsupported value {} for {:?}: JSON has no such number", o.ID, s.badValue, s.badKey));
}

// ---- reading ----

using jsonread::json;
using jsonread::Reader;

template <typename T>
Status readRecord(const json& j, T& record);

// The reader's walker of order_fields.h: every key is read alike, whether the
// writer leaves it out or not. The first failure is kept.
class In {
 public:
  In(const json& j, const char* where) : r_(j, where) {}

  void Str(std::string_view k, std::string& v) { r_.Str(k, v); }
  void StrOmit(std::string_view k, std::string& v) { r_.Str(k, v); }
  void Num(std::string_view k, double& v) { r_.Float(k, v); }
  void NumOmit(std::string_view k, std::optional<double>& v) { r_.Float(k, v); }
  void Int(std::string_view k, int64_t& v) { r_.Int(k, v); }
  void IntOmit(std::string_view k, std::optional<int64_t>& v) { r_.Int(k, v); }
  void BoolOmit(std::string_view k, bool& v) { r_.Bool(k, v); }
  void StrListOmit(std::string_view k, std::vector<std::string>& v) { r_.StrList(k, v); }

  // A list of records; null elements read as zero records.
  template <typename T>
  void ListOmit(std::string_view k, std::vector<T>& out) {
    // Once a nested record has failed, later lists and objects are skipped, so that their result
    // cannot overwrite the first failure in st_.
    if (!st_) return;
    const json* a = r_.Array(k);
    if (!a) return;
    std::vector<T> v;
    v.reserve(a->size());
    for (const auto& e : *a) {
      T t;
      if (st_ = readRecord(e, t); !st_) return;
      v.push_back(std::move(t));
    }
    // Assigned only when each element was read; a failure leaves the target as it was.
    out = std::move(v);
  }
  // An always-written list: null (or a missing key) keeps it absent.
  template <typename T>
  void ListOrNull(std::string_view k, std::optional<std::vector<T>>& out) {
    const json* raw = r_.Raw(k);
    // The field starts as an empty list, so absence has to be set explicitly. This keeps null and
    // [] apart: null resets the field and is written as null again, [] leaves a present empty
    // list.
    if (!raw || raw->is_null()) return out.reset();
    std::vector<T> v;
    ListOmit(k, v);
    out = std::move(v);
  }
  template <typename T>
  void Object(std::string_view k, T& out) {
    if (!st_) return;
    if (const json* o = r_.Object(k)) st_ = readRecord(*o, out);
  }
  template <typename T>
  void OptObject(std::string_view k, std::optional<T>& out) {
    if (!st_) return;
    if (const json* o = r_.Object(k)) {
      T t;
      if (st_ = readRecord(*o, t); st_) out = std::move(t);
    }
  }

  // A nested failure wins over what this object's own reader has to report.
  Status Done() const { return st_ ? r_.Done() : st_; }

 private:
  Reader r_;
  Status st_;
};

template <typename T>
Status readRecord(const json& j, T& record) {
  In in(j, fields::Record<T>::name);
  fields::Walk(in, record);
  return in.Done();
}

}  // namespace

Status AppendOrderJSON(std::string& out, const OrderV2& order) {
  Sink s(out);
  writeRecord(s, order);
  return sinkStatus(s, order);
}

Result<std::string> MarshalOrder(const OrderV2& order) {
  std::string out;
  out.reserve(2048);
  if (auto st = AppendOrderJSON(out, order); !st) return Fail(st.error());
  return out;
}

Result<std::string> MarshalOrders(const std::vector<OrderV2>& orders) {
  std::string out;
  // An estimate that spares reallocations, not a limit; longer orders make the string grow.
  out.reserve(2 + orders.size() * 1536);
  {
    // The block ends the Sink before `out` is returned. Otherwise the string would be moved into
    // the result first, still carrying the writer's spare bytes at its end.
    Sink s(out);
    s.w.Raw('[');
    for (size_t i = 0; i < orders.size(); ++i) {
      if (i) s.w.Raw(',');
      writeRecord(s, orders[i]);
      if (auto st = sinkStatus(s, orders[i]); !st) return Fail(st.error());
    }
    s.w.Raw(']');
  }
  return out;
}

Result<OrderV2> ParseOrder(std::string_view text) {
  auto j = jsonread::Parse(text);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail(fmt::format("order: expected an object, got {}", j->type_name()));
  OrderV2 o;
  if (auto st = readRecord(*j, o); !st) return Fail(st.error());
  return o;
}

Result<std::vector<OrderV2>> ParseOrders(std::string_view text) {
  auto j = jsonread::Parse(text);
  if (!j) return Fail(j.error());
  if (j->is_null()) return std::vector<OrderV2>{};
  if (!j->is_array()) return Fail(fmt::format("orders: expected a list, got {}", j->type_name()));
  std::vector<OrderV2> out;
  out.reserve(j->size());
  for (const auto& e : *j) {
    OrderV2 o;
    // A null element goes on to readRecord, whereas ParseOrder refuses a null document. One
    // unreadable order fails the whole list.
    if (!e.is_null() && !e.is_object()) return Fail(fmt::format("order: expected an object, got {}", e.type_name()));
    if (auto st = readRecord(e, o); !st) return Fail(st.error());
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tandril::veltra

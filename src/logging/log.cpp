/*
 * Turns log calls into JSON lines and hands them to the logger installed for the process. Log asks
 * that logger whether the level is wanted, adds the attributes of the scopes open on this thread,
 * strips user info from URLs and calls Write; JSONLogger then formats the record and passes it to
 * its sink. Scopes work as a stack kept in one list per thread, which task threads receive as a
 * copy. Capture swaps the default logger for one in memory and restores the old one when it ends.
 */
#include "logging/log.h"

#include "core/thread_inherit.h"
#include "core/url_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace tandril::log {

Level ParseLevel(std::string_view text) {
  if (text == "debug") return Level::Debug;
  if (text == "warn") return Level::Warn;
  if (text == "error") return Level::Error;
  return Level::Info;
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

namespace {

std::string jsonText(const Value& v) {
  using nlohmann::json;
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Invalid UTF-8 is replaced, because dump would otherwise throw and a log call would
          // fail on bad text.
          return json(x).dump(-1, ' ', false, json::error_handler_t::replace);
        } else if constexpr (std::is_same_v<T, Duration>) {
          return std::to_string(x.count());
        } else if constexpr (std::is_same_v<T, Time>) {
          return json(FormatRFC3339Nano(x)).dump();
        } else if constexpr (std::is_same_v<T, double>) {
          // Shortest form that reads back exactly (2, not 2.0); JSON has no NaN or infinity.
          return std::isfinite(x) ? fmt::format("{}", x) : "null";
        } else {
          return json(x).dump();
        }
      },
      v);
}

struct stderrSink final : JSONLogger::Sink {
  void WriteLine(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

// Guards the slot, not the logger in it. Default hands out a shared pointer, so a logger that is
// replaced meanwhile lives until its last user lets go.
std::mutex defaultMu;
std::shared_ptr<Logger>& defaultSlot() {
  // Built on first use, so a record logged while other statics are being initialised still finds a
  // logger.
  static std::shared_ptr<Logger> l = std::make_shared<JSONLogger>(StderrSink(), Level::Info);
  return l;
}

}  // namespace

// Level Warn, message "slow" and the attribute {"count", 3} give
// {"time":"...","level":"WARN","msg":"slow","count":3}. Keys and texts pass through jsonText for
// their quotes and escapes; the level name is a fixed word and needs none.
std::string FormatRecord(const Time& when, Level l, std::string_view msg, const Attrs& attrs) {
  std::string out = "{\"time\":";
  out += jsonText(FormatRFC3339Nano(when));
  out += ",\"level\":\"";
  out += LevelName(l);
  out += "\",\"msg\":";
  out += jsonText(std::string(msg));
  for (const auto& a : attrs) {
    out += ',';
    out += jsonText(a.key);
    out += ':';
    out += jsonText(a.value);
  }
  out += '}';
  return out;
}

JSONLogger::JSONLogger(std::shared_ptr<Sink> sink, Level min) : sink_(std::move(sink)), min_(min) {}

void JSONLogger::Write(Level l, std::string_view msg, const Attrs& attrs) {
  if (!Enabled(l)) return;
  // Formatted before the lock is taken, so threads wait only for the sink. Two records may
  // therefore arrive slightly out of time order.
  std::string line = FormatRecord(NowLocal(), l, msg, attrs);
  line += '\n';
  std::lock_guard lk(mu_);
  sink_->WriteLine(line);
}

std::shared_ptr<JSONLogger::Sink> StderrSink() { return std::make_shared<stderrSink>(); }

std::shared_ptr<Logger> Default() {
  std::lock_guard lk(defaultMu);
  return defaultSlot();
}

void SetDefault(std::shared_ptr<Logger> logger) {
  std::lock_guard lk(defaultMu);
  defaultSlot() = std::move(logger);
}

namespace {

// Only a pointer is thread-local: MinGW runs the destructors of thread-local
// objects after it has freed their storage, so an object with a destructor
// corrupts the heap when a Windows thread ends. The list lives while a scope does.
thread_local Attrs* scoped = nullptr;

const Attrs& inForce() {
  static const Attrs none;
  return scoped ? *scoped : none;
}

bool hasKey(const Attrs& attrs, std::string_view key) {
  for (const auto& a : attrs)
    if (a.key == key) return true;
  return false;
}

// Task threads take over the scope of the thread that started them.
const bool inheritScope = [] {
  SetThreadInheritance([]() -> ThreadWrapper {
    // The outer function copies the list of the thread it runs on, so it has to run on the
    // starting thread. The inner one opens a Scope with that copy around the body on the new
    // thread.
    return [attrs = inForce()](const std::function<void()>& body) {
      Scope s(attrs);
      body();
    };
  });
  return true;
}();

}  // namespace

// With tenant=a in force, a scope of tenant=b and job=1 adds only job, and added_ becomes 1. The
// check runs again for each attribute, so a key repeated within attrs keeps its first value.
Scope::Scope(Attrs attrs) {
  for (auto& a : attrs) {
    if (hasKey(inForce(), a.key)) continue;
    if (!scoped) scoped = new Attrs;
    scoped->push_back(std::move(a));
    ++added_;
  }
}

Scope::Scope(std::string key, std::string value) : Scope(Attrs{Attr(std::move(key), std::move(value))}) {}

Scope::~Scope() {
  if (added_ == 0) return;
  // Scopes must end on their own thread and in reverse order of creation: the last added_ entries
  // are then the ones this scope appended.
  scoped->erase(scoped->end() - static_cast<std::ptrdiff_t>(added_), scoped->end());
  if (scoped->empty()) {
    delete scoped;
    scoped = nullptr;
  }
}

void Log(Level l, std::string_view msg, const Attrs& given) {
  auto lg = Default();
  if (!lg || !lg->Enabled(l)) return;
  Attrs withScope;
  if (scoped) {
    withScope = given;
    // An attribute given with the call wins over one of the same name from a scope.
    for (const auto& a : *scoped)
      if (!hasKey(given, a.key)) withScope.push_back(a);
  }
  const Attrs& attrs = scoped ? withScope : given;
  // A URL's "user:password@" never reaches a log, whichever record or error
  // text carries the URL.
  bool secret = HasURLUserInfo(msg);
  for (const auto& a : attrs)
    if (const auto* s = std::get_if<std::string>(&a.value); s && HasURLUserInfo(*s)) secret = true;
  if (!secret) {
    lg->Write(l, msg, attrs);
    return;
  }
  Attrs clean = attrs;
  for (auto& a : clean)
    if (auto* s = std::get_if<std::string>(&a.value)) *s = StripURLUserInfo(*s);
  lg->Write(l, StripURLUserInfo(msg), clean);
}

// Returns the first match, or null when the key is absent. The pointer leads into this record and
// is valid only as long as its attributes are.
const Value* Capture::Record::Get(std::string_view key) const {
  for (const auto& a : attrs)
    if (a.key == key) return &a.value;
  return nullptr;
}

// A string comes back without JSON quotes. An absent key gives the same empty text as an empty
// string; Get tells them apart.
std::string Capture::Record::Text(std::string_view key) const {
  const Value* v = Get(key);
  if (!v) return "";
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return jsonText(*v);
}

struct Capture::Impl : Logger {
  Level min;
  mutable std::mutex mu;
  std::vector<Record> records;
  bool Enabled(Level l) const override { return l >= min; }
  void Write(Level l, std::string_view msg, const Attrs& attrs) override {
    std::lock_guard lk(mu);
    records.push_back(Record{l, std::string(msg), attrs});
  }
};

Capture::Capture(Level min) : impl_(std::make_shared<Impl>()) {
  impl_->min = min;
  // Read before SetDefault replaces it. Nested captures have to end in reverse order, or an older
  // logger is put back too early.
  previous_ = Default();
  SetDefault(impl_);
}

Capture::~Capture() { SetDefault(previous_); }

std::vector<Capture::Record> Capture::Records() const {
  std::lock_guard lk(impl_->mu);
  return impl_->records;
}

std::vector<Capture::Record> Capture::Find(std::string_view msg) const {
  std::vector<Record> out;
  for (auto& r : Records())
    if (r.msg == msg) out.push_back(r);
  return out;
}

}  // namespace tandril::log

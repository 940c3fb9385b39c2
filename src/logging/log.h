// The process-wide structured logger: one JSON record per line with "time",
// "level", "msg", then the attributes in the order given.
//   log::Info("orders pushed", {{"count", n}, {"duration", elapsed}});
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::log {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "debug", "warn" and "error" give their level; any other text gives info.
Level ParseLevel(std::string_view text);
const char* LevelName(Level l);  // "DEBUG", "INFO", "WARN", "ERROR"

// An attribute value: text, integer, float, bool, error message, duration
// (integer nanoseconds), point in time (RFC 3339) or null.
using Value = std::variant<std::nullptr_t, std::string, int64_t, uint64_t, double, bool, Duration, Time>;

struct Attr {
  std::string key;
  Value value;

  Attr(std::string k, std::nullptr_t) : key(std::move(k)), value(nullptr) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v ? v : "")) {}
  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  // clang-format 14 runs requires-clauses into the declaration.
  // clang-format off
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  Attr(std::string k, T v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  Attr(std::string k, T v) : key(std::move(k)), value(static_cast<uint64_t>(v)) {}
  template <typename T>
    requires std::is_floating_point_v<T>
  Attr(std::string k, T v) : key(std::move(k)), value(static_cast<double>(v)) {}
  // clang-format on
  template <typename R, typename P>
  Attr(std::string k, std::chrono::duration<R, P> d)
      : key(std::move(k)), value(std::chrono::duration_cast<Duration>(d)) {}
  Attr(std::string k, const Time& t) : key(std::move(k)), value(t) {}
  Attr(std::string k, const tandril::Error& e) : key(std::move(k)), value(e.Message()) {}
  template <typename T>
  Attr(std::string k, const std::optional<T>& v) : Attr(v ? Attr(std::move(k), *v) : Attr(std::move(k), nullptr)) {}
};

using Attrs = std::vector<Attr>;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool Enabled(Level l) const = 0;
  virtual void Write(Level l, std::string_view msg, const Attrs& attrs) = 0;
};

// The logger in force; until Setup installs another, records go to standard error.
std::shared_ptr<Logger> Default();
void SetDefault(std::shared_ptr<Logger> logger);

void Log(Level l, std::string_view msg, const Attrs& attrs = {});
inline void Debug(std::string_view msg, const Attrs& attrs = {}) { Log(Level::Debug, msg, attrs); }
inline void Info(std::string_view msg, const Attrs& attrs = {}) { Log(Level::Info, msg, attrs); }
inline void Warn(std::string_view msg, const Attrs& attrs = {}) { Log(Level::Warn, msg, attrs); }
inline void Error(std::string_view msg, const Attrs& attrs = {}) { Log(Level::Error, msg, attrs); }

// Attributes that every record written on this thread carries while the scope
// lives, also from the code it calls and the task threads that code starts: an
// engine names its tenant in every record this way. A key already in force is
// not added twice.
class Scope {
 public:
  explicit Scope(Attrs attrs);
  Scope(std::string key, std::string value);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  size_t added_ = 0;
};

// One JSON record, without the line break: time in local time with its offset
// and trimmed fractional seconds.
std::string FormatRecord(const Time& when, Level l, std::string_view msg, const Attrs& attrs);

// A logger that writes whole records to a sink under its own lock.
class JSONLogger : public Logger {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void WriteLine(std::string_view line) = 0;  // line ends in '\n'
  };
  JSONLogger(std::shared_ptr<Sink> sink, Level min);
  bool Enabled(Level l) const override { return l >= min_; }
  void Write(Level l, std::string_view msg, const Attrs& attrs) override;

 private:
  std::shared_ptr<Sink> sink_;
  Level min_;
  std::mutex mu_;
};

std::shared_ptr<JSONLogger::Sink> StderrSink();

// For tests: installs a logger that keeps records in memory for its lifetime and
// puts the previous one back afterwards.
class Capture {
 public:
  struct Record {
    Level level;
    std::string msg;
    Attrs attrs;
    const Value* Get(std::string_view key) const;
    std::string Text(std::string_view key) const;  // the value as its JSON text
  };
  explicit Capture(Level min = Level::Debug);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> Records() const;
  // Records with this message.
  std::vector<Record> Find(std::string_view msg) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<Logger> previous_;
};

}  // namespace tandril::log

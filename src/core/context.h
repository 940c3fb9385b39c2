// Cancellation and deadlines for every long operation, derived parent -> child.
// Cancelling a parent cancels its children; a child's deadline is never later
// than its parent's. Blocking waits use Sleep/WaitUntil, and blocking I/O either
// polls Err() or registers an OnCancel callback that aborts it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.h"

namespace tandril {

// Sentinels: the error of a cancelled context and of an expired one.
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  // The root context: never cancelled, no deadline.
  static Context Background();

  // nullopt while the context is live; ErrCanceled or ErrDeadlineExceeded after.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  std::optional<Clock::time_point> Deadline() const;

  // Waits for `d`, returning early with the context's error when it ends first.
  Status Sleep(Clock::duration d) const;
  // Waits until `pred` is true (checked every `poll`) or the context ends.
  Status WaitUntil(const std::function<bool()>& pred, Clock::duration poll) const;

  // Runs `fn` once when the context is cancelled (at once if it already is).
  // The returned handle unregisters it when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    std::weak_ptr<struct ContextState> state_;
    uint64_t id_ = 0;
    void reset();
  };
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<ContextState> s) : state_(std::move(s)) {}
  static std::pair<Context, CancelFunc> derive(const Context& parent, std::optional<Clock::time_point> deadline);
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
  friend std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
  std::shared_ptr<ContextState> state_;
};

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent);
std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

// A cancel function that also runs when it goes out of scope.
class ScopedCancel {
 public:
  explicit ScopedCancel(Context::CancelFunc f) : f_(std::move(f)) {}
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;
  ~ScopedCancel() {
    if (f_) f_();
  }

 private:
  Context::CancelFunc f_;
};

}  // namespace tandril

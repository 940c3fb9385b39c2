/*
 * Implements cancellation that flows from a parent context to those derived from it. Contexts
 * share a state holding a mutex, the first error, an optional deadline and callbacks. A child
 * keeps its parent alive and registers a callback there, which refers back to the child weakly so
 * that no ownership cycle forms. Cancelling stores the error, wakes sleepers and runs the
 * callbacks. No timer runs here: a passed deadline takes effect when Err or Sleep notices it.
 */
#include "core/context.h"

#include <map>

namespace tandril {

const Error& ErrCanceled() {
  static const Error e("context canceled");
  return e;
}
const Error& ErrDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // set once, on cancel or when the deadline is seen to pass
  std::optional<Context::Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  std::shared_ptr<ContextState> parent;
  uint64_t linkId = 0;  // our callback in the parent, removed when we go away

  // Removes the link so that a long-lived parent, such as the background context, does not collect
  // callbacks of children that are gone.
  ~ContextState() {
    if (parent && linkId) {
      std::lock_guard lk(parent->mu);
      parent->callbacks.erase(linkId);
    }
  }

  // The first error wins and later calls do nothing. Callbacks are moved out and run without the
  // lock, because they may lock this state again, as the child link does to read the error.
  void cancel(const Error& why) {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }

  std::optional<Error> currentErr() {
    {
      std::lock_guard lk(mu);
      if (err) return err;
    }
    if (deadline && Context::Clock::now() >= *deadline) {
      cancel(ErrDeadlineExceeded());
      // Read again because another thread may have cancelled first with a different error.
      std::lock_guard lk(mu);
      return err;
    }
    return std::nullopt;
  }
};

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

// Does not wait for a callback that cancel has already taken out of the map.
void Context::Registration::reset() {
  if (auto s = state_.lock(); s && id_) {
    std::lock_guard lk(s->mu);
    s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Context Context::Background() {
  static const std::shared_ptr<ContextState> root = std::make_shared<ContextState>();
  return Context(root);
}

std::optional<Error> Context::Err() const { return state_->currentErr(); }

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  Registration r;
  {
    std::lock_guard lk(state_->mu);
    if (!state_->err) {
      r.state_ = state_;
      r.id_ = state_->nextId++;
      state_->callbacks.emplace(r.id_, std::move(fn));
      return r;
    }
  }
  // The context had already ended, so fn runs at once on the calling thread, outside the lock, and
  // the returned registration is empty.
  fn();
  return r;
}

Status Context::Sleep(Clock::duration d) const {
  const auto until = Clock::now() + d;
  std::unique_lock lk(state_->mu);
  for (;;) {
    // The error and the deadline are checked before the elapsed time, so a context that has ended
    // gives its error even for a zero wait.
    if (state_->err) return std::unexpected(*state_->err);
    auto now = Clock::now();
    if (state_->deadline && now >= *state_->deadline) {
      // currentErr locks the same mutex, so it has to be released first.
      lk.unlock();
      return std::unexpected(*state_->currentErr());
    }
    if (now >= until) return {};
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    state_->cv.wait_until(lk, wake);
  }
}

Status Context::WaitUntil(const std::function<bool()>& pred, Clock::duration poll) const {
  for (;;) {
    if (pred()) return {};
    if (auto e = Sleep(poll); !e) {
      // One last look, in case the condition became true while the context was ending.
      if (pred()) return {};
      return e;
    }
  }
}

std::pair<Context, Context::CancelFunc> Context::derive(const Context& parentCtx,
                                                        std::optional<Clock::time_point> deadline) {
  const auto& parent = parentCtx.state_;
  auto s = std::make_shared<ContextState>();
  s->parent = parent;
  s->deadline = parent->deadline;
  // A child can shorten the inherited deadline but not extend it: with a parent at 5 s, asking for
  // 10 s still gives 5 s.
  if (deadline && (!s->deadline || *deadline < *s->deadline)) s->deadline = deadline;
  std::weak_ptr<ContextState> weak = s;
  std::optional<Error> parentErr;
  {
    std::lock_guard lk(parent->mu);
    if (parent->err) {
      parentErr = parent->err;
    } else {
      s->linkId = parent->nextId++;
      parent->callbacks.emplace(s->linkId, [weak] {
        if (auto c = weak.lock()) {
          std::optional<Error> why;
          {
            std::lock_guard plk(c->parent->mu);
            why = c->parent->err;
          }
          c->cancel(why ? *why : ErrCanceled());
        }
      });
    }
  }
  // Done after the parent's lock is released; linkId stays 0 here, so the destructor has nothing
  // to remove.
  if (parentErr) s->cancel(*parentErr);
  auto cancel = [weak] {
    if (auto c = weak.lock()) c->cancel(ErrCanceled());
  };
  return {Context(s), cancel};
}

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent) {
  return Context::derive(parent, std::nullopt);
}
std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return Context::derive(parent, deadline);
}
std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return Context::derive(parent, Context::Clock::now() + timeout);
}

}  // namespace tandril

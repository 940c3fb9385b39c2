/*
 * Runs each task on its own thread; mu_ guards the running count and first error, but not
 * threads_, so Go and Wait must not overlap.
 */
#include "core/task_group.h"

#include "core/thread_inherit.h"

namespace tandril {

TaskGroup::TaskGroup(const Context& parent, int limit) : ctx_(Context::Background()), limit_(limit) {
  auto [c, cancel] = WithCancel(parent);
  ctx_ = c;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() {
  (void)Wait();
  // Comes after the wait, so leaving scope lets tasks finish instead of cutting them short.
  cancel_();
}

void TaskGroup::Go(std::function<Status(const Context&)> fn) {
  {
    std::unique_lock lk(mu_);
    if (limit_ > 0) cv_.wait(lk, [&] { return running_ < limit_; });
    ++running_;
  }
  threads_.emplace_back([this, fn = std::move(fn), inherit = CaptureForThread()] {
    // Every accepted task runs; one started after a failure sees the cancelled context.
    Status st;
    inherit([&] { st = fn(ctx_); });
    std::lock_guard lk(mu_);
    if (!st && !first_) {
      first_ = st.error();
      cancel_();
    }
    --running_;
    cv_.notify_all();
  });
}

Status TaskGroup::Wait() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  // The group can take new tasks after this, but first_ stays and later Waits return it again.
  threads_.clear();
  std::lock_guard lk(mu_);
  if (first_) return std::unexpected(*first_);
  return {};
}

}  // namespace tandril

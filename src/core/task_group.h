// A group of tasks with a concurrency limit. The first failure cancels the
// group's context so that the other tasks stop early; Wait returns that failure.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/context.h"

namespace tandril {

class TaskGroup {
 public:
  // limit > 0: at most that many tasks run at once; limit <= 0: no limit.
  TaskGroup(const Context& parent, int limit);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();  // waits for every task

  // The group's context: cancelled on the first failure or when the parent ends.
  const Context& ctx() const { return ctx_; }

  // Starts `fn` on its own thread, first waiting for a free slot. After a failure
  // the remaining tasks still run, with the group's context already cancelled.
  void Go(std::function<Status(const Context&)> fn);

  // Waits for all started tasks; returns the first failure, if any.
  Status Wait();

 private:
  Context ctx_;
  Context::CancelFunc cancel_;
  int limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
  std::optional<Error> first_;
  std::vector<std::jthread> threads_;
};

}  // namespace tandril

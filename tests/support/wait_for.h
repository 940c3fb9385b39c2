// Waiting for something another thread or process does, never without a limit.
#pragma once

#include <chrono>
#include <functional>

namespace tandril::testing {

// Polls pred every few milliseconds until it holds (true) or limit has passed (false).
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit);

}  // namespace tandril::testing

/*
 * Keeps a hand-driven clock and its list of waits behind one mutex, so one thread may sleep while
 * another reads or advances the time.
 */
#include "support/fake_time.h"

namespace tandril::testing {

namespace {
// The system clock may tick more coarsely than a nanosecond, and the cast truncates: with
// microsecond ticks, 1500 ns moves the clock by 1 us.
std::chrono::system_clock::duration systemDuration(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}
}  // namespace

std::chrono::system_clock::time_point FakeTime::Now() const {
  std::lock_guard lk(mu_);
  return now_;
}

Status FakeTime::Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  {
    std::lock_guard lk(mu_);
    waits_.push_back(d);
    if (advance_) now_ += systemDuration(d);
  }
  // Checked after the wait is recorded, so a sleep under a context that is already done still
  // shows in Waits() and still moves the clock.
  if (auto err = ctx.Err()) return std::unexpected(*err);
  return {};
}

void FakeTime::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lk(mu_);
  now_ += systemDuration(d);
}

void FakeTime::Set(std::chrono::system_clock::time_point t) {
  std::lock_guard lk(mu_);
  now_ = t;
}

void FakeTime::SetAdvanceOnSleep(bool on) {
  std::lock_guard lk(mu_);
  advance_ = on;
}

std::vector<std::chrono::nanoseconds> FakeTime::Waits() const {
  std::lock_guard lk(mu_);
  return waits_;
}

Status InstantSleeper::Sleep(const Context& ctx, std::chrono::nanoseconds) {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  return {};
}

}  // namespace tandril::testing

/*
 * Repeats a request on the base transport until an answer is final, attempts or time run out, or
 * the context ends. Each pass sends, judges the outcome, draws a random wait, grows the interval
 * and sleeps.
 */
#include "http/retry_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace tandril::http {

namespace {
double defaultRandom() {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

bool retriable(int status) { return status >= 500 || status == 429; }
}  // namespace

RetryTransport::RetryTransport(std::shared_ptr<Transport> base, RetryPolicy policy, Clock& clock, Sleeper& sleeper,
                               std::function<double()> random)
    : base_(std::move(base)),
      policy_(policy),
      clock_(clock),
      sleeper_(sleeper),
      random_(random ? std::move(random) : std::function<double()>(defaultRandom)) {}

Result<Response> RetryTransport::RoundTrip(const Context& ctx, const Request& req) {
  const auto start = clock_.Now();
  auto interval = policy_.initialInterval;
  for (int attempt = 1;; ++attempt) {
    auto res = base_->RoundTrip(ctx, req);
    if (res && !retriable(res->status)) return res;
    Error last =
        res ? Error::WithDetail(fmt::format("retriable HTTP {}", res->status), RetriableStatusError{res->status})
            : res.error();

    if (attempt >= policy_.maxAttempts) return std::unexpected(last);
    // An ended context stops the retrying with its own error, except after the last attempt, whose
    // error was returned above.
    if (auto err = ctx.Err()) return std::unexpected(*err);

    const double delta = policy_.randomization * static_cast<double>(interval.count());
    const double lo = static_cast<double>(interval.count()) - delta;
    // With 500 ms and 0.5, delta is 250 ms and the wait lies from 250 up to 750 ms.
    const auto wait = std::chrono::nanoseconds(static_cast<int64_t>(lo + random_() * 2 * delta));
    interval = std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(interval * policy_.multiplier),
                        policy_.maxInterval);

    // Counts the coming wait too: 28 s elapsed plus 3 s exceeds 30 s, so it gives up without
    // sleeping.
    if (clock_.Now() - start + wait > policy_.maxElapsed) return std::unexpected(last);
    if (auto st = sleeper_.Sleep(ctx, wait); !st) return std::unexpected(st.error());
  }
}

}  // namespace tandril::http

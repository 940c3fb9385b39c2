// Line items of 5,000 orders fetched from the JTL-Wawi simulator with 10 requests
// in flight: the client (rate limit lifted, decoding every answer) beside the same
// requests made with plain libcurl (answers kept as text, not decoded), once
// asking for gzip like the client does and once without.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jtl/client.h"
#include "sim/jtl_sim.h"

namespace tandril {
namespace {

constexpr int kOrders = 5000;
constexpr int kWorkers = 10;
constexpr const char* kKey = "bench-key";

struct Env {
  std::unique_ptr<sim::JtlSim> sim;
  std::vector<int64_t> ids;
};

// The simulator starts on the first call and stays up until the process ends, so both benchmarks
// fetch the same ids from the same server.
Env& env() {
  static Env e = [] {
    sim::JtlSimOptions o;
    o.orders = kOrders;
    o.seed = 1;
    o.apiKey = kKey;
    Env e;
    auto s = sim::JtlSim::Start(o);
    if (!s) {
      fmt::print(stderr, "simulator: {}\n", s.error().Message());
      std::abort();
    }
    e.sim = std::move(*s);
    e.ids = e.sim->OrderIds();
    return e;
  }();
  return e;
}

void BM_ClientLineItems(benchmark::State& state) {
  auto& e = env();
  config::JTLConfig cfg;
  cfg.AuthType = "onpremise";
  cfg.BaseURL = e.sim->BaseURL();
  cfg.APIKey = kKey;
  cfg.AppID = "bench";
  cfg.AppVersion = "1.0";
  auto client = jtl::NewClient(cfg, 0, 1);  // a rate of 0 lifts the limiter
  // This untimed pass keeps first-use costs out of the measurement; it needs at least 100 ids.
  const std::vector<int64_t> warm(e.ids.begin(), e.ids.begin() + 100);
  jtl::LineItemsByOrder out;
  (void)client.GetLineItemsConcurrentProgress(Context::Background(), warm, kWorkers, {}, out);
  size_t lines = 0;
  for (auto _ : state) {
    auto st = client.GetLineItemsConcurrentProgress(Context::Background(), e.ids, kWorkers, {}, out);
    // A result with too few orders counts as a failure, since a pass that left some out would look
    // faster than it is.
    if (!st || out.size() != e.ids.size()) {
      state.SkipWithError(st ? "incomplete" : st.error().Message().c_str());
      return;
    }
    for (const auto& [id, items] : out) lines += items.size();
  }
  // Items are orders, not lines: five iterations over 5,000 ids make 25,000.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(e.ids.size()));
  state.counters["lines"] = benchmark::Counter(double(lines) / double(state.iterations()));
}
BENCHMARK(BM_ClientLineItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// libcurl may hand over one body in several pieces, so each is appended. Returning fewer bytes
// than it gave would make it fail the transfer.
size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

void BM_PlainCurlLineItems(benchmark::State& state) {
  auto& e = env();
  const bool gzip = state.range(0) != 0;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string base = e.sim->BaseURL();
  curl_slist* headers = nullptr;
  for (const char* h : {"Authorization: Wawi bench-key", "x-appid: bench", "x-appversion: 1.0", "api-version: 1.0"})
    headers = curl_slist_append(headers, h);
  std::vector<CURL*> handles(kWorkers);
  // Each worker keeps one handle through all passes, so its connection can be reused; a handle
  // must not serve two threads at once.
  for (auto& h : handles) h = curl_easy_init();

  auto pass = [&](const std::vector<int64_t>& ids) {
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int w = 0; w < kWorkers; ++w)
      ts.emplace_back([&, h = handles[w]] {
        std::string body, url;
        // next++ yields the old value, so each index goes to exactly one worker. Every worker
        // overshoots once before it stops: with 5,000 ids the counter ends at 5,010.
        for (size_t i = next++; i < ids.size(); i = next++) {
          url = fmt::format("{}v1/salesOrders/{}/lineitems", base, ids[i]);
          body.clear();
          curl_easy_setopt(h, CURLOPT_URL, url.c_str());
          curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
          curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
          curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
          curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
          // With nullptr libcurl sends no Accept-Encoding header; with gzip it also unpacks the
          // answer, so body holds text either way.
          curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, gzip ? "gzip" : nullptr);
          long status = 0;
          // A finished transfer with an HTTP error still returns CURLE_OK, so the status is
          // checked too, but only once the transfer succeeded.
          if (curl_easy_perform(h) != CURLE_OK ||
              (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), status != 200))
            ++failures;
        }
      });
    for (auto& t : ts) t.join();
    return failures.load();
  };
  (void)pass(std::vector<int64_t>(e.ids.begin(), e.ids.begin() + 100));
  for (auto _ : state) {
    if (pass(e.ids) != 0) {
      state.SkipWithError("request failed");
      // Leaving by break, not return, still frees the handles and the header list below.
      break;
    }
  }
  for (auto h : handles) curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(e.ids.size()));
}
BENCHMARK(BM_PlainCurlLineItems)
    ->ArgName("gzip")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace tandril

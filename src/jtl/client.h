// The one access path to the JTL-Wawi REST API: authenticated GET requests for
// the on-premise and the cloud form, throttled by a token bucket shared by every
// task of the client, retried with back-off, answers decoded as JTL-Wawi sends them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "http/client.h"
#include "http/stack.h"
#include "http/transport.h"
#include "jtl/documents.h"
#include "jtl/errors.h"
#include "jtl/orders.h"
#include "jtl/paged.h"
#include "jtl/returns.h"

namespace tandril::jtl {

// Master-data answers are read into memory up to this size.
inline constexpr int64_t maxRawBodyBytes = 8 << 20;

// Trims white space; a non-empty result gets a trailing "/".
std::string NormalizeBaseURL(std::string_view baseURL);

// A short one-line rendering of an error body: white space runs become one
// blank, and more than 200 bytes are cut to 200 followed by "...".
std::string snippet(std::string_view body);

// Safe for use by several tasks at once. Copies share the transport stack and
// so the token bucket; a changed configuration needs a new Client.
class Client {
 public:
  // Seams for tests; the defaults are the real network, clock and waits.
  using Options = http::APIClientOptions;

  // `cfg.APIKey` is the clear key. The bucket refills `requestsPerSecond` tokens a
  // second up to `burst` (starting full); a rate of 0 or below means no limit.
  Client(const config::JTLConfig& cfg, double requestsPerSecond, int burst, Options opts);

  const config::JTLConfig& Config() const { return cfg_; }
  const std::string& BaseURL() const { return baseURL_; }

  // ---- Orders, returns and accounting documents ----

  // One page of orders, optionally only those created since a point in time.
  Result<PagedResponse<SalesOrder>> ListOrders(const Context& ctx, const std::optional<Time>& createdSince, int page,
                                               int pageSize) const;
  // Every page from page 1, following "nextPageNumber". A failing page ends the
  // walk: `out` keeps the orders read so far and that page's error is returned.
  Status ListAllOrders(const Context& ctx, const std::optional<Time>& createdSince, int pageSize,
                       std::vector<SalesOrder>& out) const;
  // Walks the pages from `startPage` (1 when below 1), handing each non-empty
  // page to `callback`; its error ends the walk and is returned unchanged.
  Status IterateOrderPages(const Context& ctx, const std::optional<Time>& createdSince, int pageSize, int startPage,
                           const std::function<Status(const OrderPage&)>& callback) const;
  Result<ShopSize> DiscoverOrders(const Context& ctx, const std::optional<Time>& createdSince) const;
  // All orders of the shop ("totalItems" without a created-since filter).
  Result<int64_t> CountOrders(const Context& ctx) const;
  // ErrOrderNotFound when JTL-Wawi answers 404.
  Result<SalesOrder> GetOrder(const Context& ctx, int64_t orderID) const;
  Result<std::vector<SalesOrderLineItem>> GetLineItems(const Context& ctx, int64_t orderID) const;
  // Line items of many orders, at most `concurrency` requests at once (0 runs one
  // at a time, below 0 means no limit). The first failure cancels the rest and is
  // returned; `out` holds every list fetched until then. `onFetched(done, total)`
  // runs outside any lock, possibly on several tasks at once.
  Status GetLineItemsConcurrentProgress(const Context& ctx, const std::vector<int64_t>& orderIDs, int concurrency,
                                        const std::function<void(int done, int total)>& onFetched,
                                        LineItemsByOrder& out) const;

  Result<PagedResponse<Return>> ListReturns(const Context& ctx, const std::optional<Time>& createdSince, int page,
                                            int pageSize) const;
  // As ListAllOrders.
  Status ListAllReturns(const Context& ctx, const std::optional<Time>& createdSince, int pageSize,
                        std::vector<Return>& out) const;
  Result<std::vector<ReturnLineItem>> GetReturnLineItems(const Context& ctx, int64_t returnID) const;
  // Every accounting document, page by page from page 1 ("pageSize" normalised as
  // for the other lists) while the answer says there is a next page: at
  // "nextPageNumber", or the page after when the answer does not say which. An
  // answer without paging keys is the whole list. Any failing page fails the call.
  // keep, when given, picks the documents kept as the pages are read, so memory
  // holds those and not every document the shop ever wrote.
  Result<std::vector<AccountingDocument>> ListAllAccountingData(
      const Context& ctx, int pageSize, const std::function<bool(const AccountingDocument&)>& keep = {}) const;
  // The lines of many returns, at most `concurrency` requests at once (0 runs one
  // at a time, below 0 means no limit). Each return has its own outcome: a failing
  // one does not stop the others. result[i] belongs to returnIDs[i]; once ctx ends,
  // the returns not yet read carry its error.
  std::vector<Result<std::vector<ReturnLineItem>>> GetReturnLineItemsConcurrent(const Context& ctx,
                                                                                const std::vector<int64_t>& returnIDs,
                                                                                int concurrency) const;

  // ---- Building blocks of the endpoint operations ----

  // GET-style request of baseURL + path with the authentication headers.
  Result<http::Request> newRequest(std::string_view method, std::string_view path) const;
  // newRequest with "api-version" set to `apiVersion` (not for the cloud form).
  Result<http::Request> newRequestAPIVersion(std::string_view method, std::string_view path,
                                             std::string_view apiVersion) const;
  // "cloud": Bearer key and X-Tenant-ID; anything else: Wawi key, x-appid,
  // x-appversion and "api-version" 1.0.
  void setAuthHeaders(http::Request& req) const;
  // Sends through the stack under the per-request time limit.
  Result<http::Response> send(const Context& ctx, const http::Request& req) const;
  // One GET of a master-data route; the body (at most 8 MiB) on 200,
  // ErrJTLLicenseRequired on 402, an HttpStatusError otherwise.
  Result<std::string> getRaw(const Context& ctx, std::string_view path, std::string_view apiVersion) const;
  // getRaw with "api-version" 1.0, repeated once on the unversioned route with
  // 2.0 when a "v1/" route is answered 404 or 405.
  Result<std::string> getListBody(const Context& ctx, std::string_view path) const;
  // getListBody, then decodeList into `out` (defined in jtl/json_decode.h).
  template <typename Out>
  Status getJSON(const Context& ctx, std::string_view path, Out& out) const;

 private:
  config::JTLConfig cfg_;
  std::string baseURL_;
  http::Client httpClient_;
};

// The client of a tenant or a connection probe (5 and 5).
Client NewClient(const config::JTLConfig& cfg, double requestsPerSecond, int burst);

// The largest page JTL-Wawi serves; also the page size whenever a caller's is
// not between 1 and it.
inline constexpr int maxPageSize = 1000;
// The page size as requested: sync.batchSize is 0 in a tenant entry that does
// not set it, and JTL-Wawi answers a page size of 0 with HTTP 400.
int NormalizePageSize(int pageSize);

// The query of the paged order and return lists: keys in alphabetical order,
// "createdSince" only for a given non-zero time (RFC 3339, own offset, whole
// seconds); the page size normalised.
std::string pagedQuery(const std::optional<Time>& createdSince, int page, int pageSize);

}  // namespace tandril::jtl

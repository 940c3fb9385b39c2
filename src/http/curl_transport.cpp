/*
 * Carries out HTTP requests with libcurl and follows redirects itself. RoundTrip takes a handle
 * from the idle pool, configures it afresh for each hop and lets perform drive it while the
 * transfer callbacks collect head and body. Between hops it asks the caller's checkRedirect and
 * adjusts method, body and headers. The handle returns to the pool only after a transfer that
 * completed or was cut at the body cap; after other failures it is dropped with its connections.
 * Threads share the pool under a mutex, while a taken handle belongs to one call.
 */
#include "http/curl_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "http/url.h"

namespace tandril::http {

using namespace std::chrono_literals;

struct CurlTransport::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Handle() {
    // The easy handle goes before the multi, the order libcurl asks for. Either may be null when
    // its creation failed.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

namespace {

// The longest a transfer waits before it looks at its context again.
constexpr auto pollSlice = 100ms;

void globalInit() {
  static std::once_flag once;
  // The constructor runs this, so libcurl is set up before the first handle exists, however many
  // transports are made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    return x == y;
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct slistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one transfer (one request, one answer) shared with curl's callbacks.
struct transfer {
  const Request* req = nullptr;
  bool followRedirects = false;
  Response resp;
  int status = 0;
  bool hasLocation = false;
  bool headDone = false;
  bool discard = false;  // a redirect's body, not the caller's
  // Counts bytes after gzip decoding, as curl unpacks before calling onWrite, so the cap limits
  // the unpacked size.
  int64_t received = 0;
  // Keeps the error of onBody, since a callback can hand curl nothing but a number.
  std::optional<Error> bodyErr;

  static size_t onHeader(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<transfer*>(self);
    std::string_view line(p, size * n);
    if (line.starts_with("HTTP/")) {
      // A new answer head (after 1xx interim answers): start over.
      t->resp.headers.clear();
      t->hasLocation = false;
      t->headDone = false;
      auto sp = line.find(' ');
      // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200. A line
      // without a space gives 0.
      t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (trim(line).empty()) {
      t->headDone = true;
      // Decided at the blank line, once all headers are known. A 302 without Location is not
      // discarded: its body goes to the caller.
      t->discard = t->followRedirects && isRedirect(t->status) && t->hasLocation;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto name = trim(line.substr(0, colon));
      if (iequals(name, "Location")) t->hasLocation = true;
      t->resp.headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
    }
    // Any other number would make curl abort the transfer.
    return size * n;
  }

  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<transfer*>(self);
    const size_t total = size * n;
    if (t->discard) return total;
    std::string_view chunk(p, total);
    const int64_t cap = t->req->maxBodyBytes;
    // A negative cap means no limit. With a cap of 10, 8 bytes received and a chunk of 5, 13
    // exceeds 10, so 2 bytes are kept and the answer is marked truncated. A body of exactly 10
    // bytes is not.
    if (cap >= 0 && t->received + static_cast<int64_t>(chunk.size()) > cap) {
      chunk = chunk.substr(0, static_cast<size_t>(cap - t->received));
      t->resp.truncated = true;
    }
    t->received += static_cast<int64_t>(chunk.size());
    if (!chunk.empty()) {
      if (t->req->onBody) {
        if (auto st = t->req->onBody(chunk); !st) {
          t->bodyErr = st.error();
          return CURL_WRITEFUNC_ERROR;
        }
      } else {
        t->resp.body.append(chunk);
      }
    }
    // Past the cap nothing more is read: end the transfer here.
    return t->resp.truncated ? CURL_WRITEFUNC_ERROR : total;
  }
};

// Runs the transfer on the handle's multi so that the context is looked at
// between socket events; a cancellation wakes the poll at once.
Result<CURLcode> perform(const Context& ctx, const std::shared_ptr<CurlTransport::Handle>& h) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (CURLMcode mc = curl_multi_add_handle(h->multi, h->easy); mc != CURLM_OK)
    return Fail(fmt::format("curl: {}", curl_multi_strerror(mc)));
  // The callback owns a share of the handle, so the multi is still alive whenever it runs.
  // curl_multi_wakeup may be called from another thread.
  auto reg = ctx.OnCancel([h] { curl_multi_wakeup(h->multi); });
  std::optional<Error> failure;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(h->multi, &running); mc != CURLM_OK) {
      failure = Error(fmt::format("curl: {}", curl_multi_strerror(mc)));
      break;
    }
    // Looked at before the context, so a transfer that has just finished keeps its own result even
    // if the context ended meanwhile.
    if (running == 0) break;
    if (auto err = ctx.Err()) {
      failure = *err;
      break;
    }
    auto wait = pollSlice;
    if (auto dl = ctx.Deadline()) {
      // Rounded up so that the poll does not wake just short of the deadline: 2.3 ms left waits 3
      // ms, 5 s left waits one slice of 100 ms, and a deadline already past waits 1 ms.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - Context::Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(pollSlice));
    }
    if (CURLMcode mc = curl_multi_poll(h->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr); mc != CURLM_OK) {
      failure = Error(fmt::format("curl: {}", curl_multi_strerror(mc)));
      break;
    }
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  // The transfer's own result arrives only as a message. It is copied out before the handle is
  // removed, which invalidates the message.
  while (CURLMsg* msg = curl_multi_info_read(h->multi, &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h->easy) rc = msg->data.result;
  // Every way out of the loop passes here: it aborts an unfinished transfer and detaches the easy
  // handle, which could not be added again otherwise.
  curl_multi_remove_handle(h->multi, h->easy);
  if (failure) return Fail(*failure);
  return rc;
}

}  // namespace

CurlTransport::CurlTransport() : CurlTransport(Options{}) {}
CurlTransport::CurlTransport(Options opts) : opts_(std::move(opts)) { globalInit(); }
CurlTransport::~CurlTransport() = default;

std::shared_ptr<CurlTransport::Handle> CurlTransport::take() {
  {
    std::lock_guard lk(mu_);
    if (!idle_.empty()) {
      // The handle returned last is taken first, as its connections are the likeliest to be still
      // open.
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  auto h = std::make_shared<Handle>();
  // A half-made handle is freed here; RoundTrip turns the null into an error.
  if (!h->easy || !h->multi) return nullptr;
  return h;
}

void CurlTransport::give(std::shared_ptr<Handle> h) {
  std::lock_guard lk(mu_);
  // With the pool full the handle is destroyed here and its connections close.
  if (idle_.size() < opts_.maxIdle) idle_.push_back(std::move(h));
}

Result<Response> CurlTransport::RoundTrip(const Context& ctx, const Request& req) {
  auto h = take();
  if (!h) return Fail("curl: cannot create a handle");

  // Redirects rewrite these copies; req stays as it was, so a caller can send it again.
  std::string method = req.method.empty() ? "GET" : req.method;
  std::string url = req.url;
  Headers headers = req.headers;
  bool withBody = static_cast<bool>(req.body);
  std::optional<std::string> origHost;  // parsed only when a redirect is followed

  // requests counts the requests sent so far, so checkRedirect sees 1 at the first redirect.
  for (int requests = 1;; ++requests) {
    CURL* e = h->easy;
    // Clears the options, among them pointers to the previous request's locals, but keeps open
    // connections for reuse.
    curl_easy_reset(e);
    char errbuf[CURL_ERROR_SIZE] = {0};
    transfer t;
    t.req = &req;
    t.followRedirects = static_cast<bool>(req.checkRedirect);

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for timeouts, which does not work with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // gzip only, as servers are quick at it (brotli at its default level is not).
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &transfer::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (!opts_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts_.caFile.c_str());

    // Made anew for each hop. It must live until perform returns, because curl keeps only a
    // pointer to POSTFIELDS.
    std::string body = withBody ? req.body() : std::string();
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !withBody) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      // Other methods replace the request word: PUT with a body is sent like a POST named PUT,
      // while DELETE without one sets only the name.
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (withBody || method == "POST") {
        // The explicit size lets the body contain zero bytes and makes a POST without a body send
        // length 0.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
      }
    }

    // curl drops a header written "Name:" and sends an empty one written "Name;".
    std::unique_ptr<curl_slist, slistDeleter> list;
    auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
    for (const auto& [k, v] : headers) add(v.empty() ? k + ";" : k + ": " + v);
    // Without these lines curl may add its own "Expect: 100-continue" and a form Content-Type to a
    // request with a body.
    if (GetHeader(headers, "Expect").empty()) add("Expect:");
    if (GetHeader(headers, "Content-Type").empty()) add("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    auto rc = perform(ctx, h);
    if (!rc) return Fail(rc.error());  // the handle may hold a half-done transfer: drop it
    // Comes before the curl code, which would report only a write error and hide the cause.
    if (t.bodyErr) return Fail(*t.bodyErr);
    // The write error after truncation is onWrite ending the transfer on purpose, so it counts as
    // success.
    if (*rc != CURLE_OK && !(*rc == CURLE_WRITE_ERROR && t.resp.truncated)) {
      std::string msg = errbuf[0] ? std::string(trim(errbuf)) : curl_easy_strerror(*rc);
      if (t.headDone && t.status > 0) return Fail(Error::WithDetail(msg, BodyReadError{t.status}));
      return Fail(msg);
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    t.resp.status = static_cast<int>(status);
    char* eff = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
    t.resp.effectiveUrl = eff ? eff : url;
    char* loc = nullptr;
    // curl resolves a relative Location against the request's URL: "/b" becomes a full URL on the
    // same host. The string belongs to the handle and is copied before the handle is reset or
    // given back.
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &loc);
    std::string next = loc ? loc : "";

    if (!t.discard || next.empty()) {
      // A truncated answer leaves its connection in an unknown state; curl closes it.
      give(std::move(h));
      return std::move(t.resp);
    }

    if (auto st = req.checkRedirect(next, requests); !st) {
      give(std::move(h));
      return Fail(st.error());
    }
    // After these a POST becomes a GET without body, while HEAD stays HEAD. 307 and 308 repeat
    // method and body.
    if (t.status == 301 || t.status == 302 || t.status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      withBody = false;
      std::erase_if(headers, [](const auto& kv) {
        return iequals(kv.first, "Content-Type") || iequals(kv.first, "Content-Length");
      });
    }
    // Credentials are meant for the host they were given to.
    if (!origHost) origHost = HostOf(req.url);
    // Compared with the first request's host, not the previous hop's. Once removed, the headers
    // stay removed even if a later redirect leads back.
    if (HostOf(next) != *origHost) {
      std::erase_if(headers, [](const auto& kv) {
        return iequals(kv.first, "Authorization") || iequals(kv.first, "Cookie") ||
               iequals(kv.first, "Proxy-Authorization") || iequals(kv.first, "WWW-Authenticate");
      });
    }
    url = std::move(next);
  }
}

std::shared_ptr<Transport> DefaultTransport() {
  static const std::shared_ptr<Transport> t = std::make_shared<CurlTransport>();
  return t;
}

}  // namespace tandril::http

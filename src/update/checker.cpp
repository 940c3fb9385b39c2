/*
 * Keeps update.json in step with the newest release the manifest offers, working on a background
 * thread. RunningChecker owns the Checker and the thread, and the thread sits in RunEvery, which
 * calls Checker::Check for one pass at a time. A pass tidies the data directory, fetches the
 * manifest, selects a release, downloads it and checks its signature; the record is written last,
 * so a step that fails publishes nothing new. What carries over between passes is on disk, and a
 * later pass reuses an installer that still matches its recorded hash.
 */
#include "update/checker.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "datadir/layout.h"
#include "http/curl_transport.h"
#include "logging/log.h"
#include "platform/env.h"
#include "platform/utf8_path.h"
#include "update/authenticode.h"
#include "update/available.h"
#include "update/download.h"
#include "update/manifest.h"
#include "version/version.h"

namespace tandril::update {

namespace {

// Folds ASCII letters only, which is enough for hexadecimal digests: "AB12" equals "ab12". The
// record keeps the digest as the manifest wrote it, so its case may differ from that of a later
// manifest.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A directory that is already gone counts as success, since remove_all reports no error for it.
Status removeTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(platform::Utf8Path(dir), ec);
  if (ec) return Fail(NewOsError(ec.message(), ec.value()));
  return {};
}

}  // namespace

void sweepStaleInstallers(const std::string& dataDir, std::string_view running) {
  const auto updates = platform::Utf8Path(platform::JoinPath(dataDir, datadir::updatesDirName));
  std::error_code ec;
  std::filesystem::directory_iterator it(updates, ec);
  if (ec) return;  // missing or unreadable: nothing to sweep
  // Paths are gathered first and removed after the walk, because it is unspecified whether a
  // directory iterator notices entries deleted while it runs.
  std::vector<std::filesystem::path> stale;
  for (const auto& entry : it) {
    std::error_code typeErr;
    // is_directory follows links, so the second test is what keeps a link to a directory out of
    // the sweep. An entry whose type cannot be read is skipped.
    if (!entry.is_directory(typeErr) || entry.is_symlink(typeErr)) continue;
    const std::string name = platform::PathText(entry.path().filename());
    if (!ValidVersionSegment(name)) continue;
    auto [newer, parsed] = CompareVersions(name, running);
    // With 1.4.0 running, 1.3.9 and 1.4.0 itself are swept and 1.5.0 stays.
    if (parsed && !newer) stale.push_back(entry.path());
  }
  for (const auto& dir : stale) {
    const std::string text = platform::PathText(dir);
    if (auto st = removeTree(text); !st)
      log::Warn("could not remove a stale installer directory", {{"dir", text}, {"err", st.error()}});
    else
      log::Info("removed a stale installer directory", {{"dir", text}});
  }
}

void discardUnusableRecord(const std::string& dataDir) {
  const std::string path = platform::JoinPath(dataDir, datadir::availableUpdateFileName);
  std::error_code ec;
  // LoadAvailable gives nothing for a missing file as well as for a bad one, hence the separate
  // existence test. symlink_status does not follow links, so a dangling link counts as present.
  if (LoadAvailable(dataDir) || !std::filesystem::exists(std::filesystem::symlink_status(platform::Utf8Path(path), ec)))
    return;
  if (auto st = ClearAvailable(dataDir); !st)
    log::Warn("failed to discard an unusable update record", {{"path", path}, {"err", st.error()}});
  else
    log::Warn("discarded an unusable update record", {{"path", path}});
}

void clearStalePublishedUpdate(const std::string& dataDir, std::string_view running) {
  auto published = LoadAvailable(dataDir);
  if (!published) return;
  auto [newer, parsed] = CompareVersions(published->version, running);
  // When either version fails to parse, `newer` is false without meaning "older", so this test
  // must come before the one on `newer`.
  if (!parsed) {
    log::Warn("cannot compare published update version against this binary, leaving it in place",
              {{"published", published->version}, {"running", running}});
    return;
  }
  if (newer) return;
  if (auto st = ClearAvailable(dataDir); !st)
    log::Warn("failed to clear stale published update", {{"err", st.error()}});
  else
    log::Info("cleared stale published update", {{"version", published->version}});
}

// Gives RunEvery the positive interval it depends on.
Duration CheckIntervalOf(const config::UpdateConfig& cfg) {
  if (cfg.CheckInterval <= Duration::zero()) return DefaultCheckInterval;
  return cfg.CheckInterval;
}

// `interval` must be positive, or the loop that moves `next` past `now` would not end. `next` is
// the coming tick. With an interval of 10 and a start at 0, a check that lasts until 25 has missed
// ticks 10 and 20: `next` becomes 30 and one check runs at once. If that one ends at 26, the loop
// sleeps 4 and is back on the original ticks.
void RunEvery(const Context& ctx, Duration interval, Clock& clock, Sleeper& sleeper,
              const std::function<void(const Context&)>& check) {
  auto next = clock.Now() + interval;
  for (;;) {
    check(ctx);
    if (ctx.Done()) return;
    auto now = clock.Now();
    // A clock set back by more than an interval would otherwise stall the checks.
    if (next - now > interval) next = now + interval;
    if (now < next) {
      if (!sleeper.Sleep(ctx, next - now)) return;
      next += interval;
      continue;
    }
    // Ticks fell due during the check: one of them runs now, the rest are dropped.
    while (next <= now) next += interval;
  }
}

// client_ is built from opts_, because opts has been moved from by then; this relies on opts_
// being declared before client_. The policy is copied into the client and stays in opts_ for
// SelectRelease.
Checker::Checker(config::UpdateConfig cfg, CheckerOptions opts)
    : cfg_(std::move(cfg)),
      opts_(std::move(opts)),
      client_(opts_.transport ? opts_.transport : std::make_shared<http::CurlTransport>(), opts_.policy,
              opts_.requestTimeout) {
  if (opts_.dataDir.empty()) opts_.dataDir = config::DefaultDataDir();
  if (opts_.runningVersion.empty()) opts_.runningVersion = version::Version;
  if (!opts_.clock) opts_.clock = &SystemClock();
  if (!opts_.sleeper) opts_.sleeper = &RealSleeper();
  if (opts_.trust.crlFile.empty()) opts_.trust.crlFile = platform::DefaultCRLFile();
}

void Checker::Check(const Context& parent) {
  // One deadline spans the manifest and the downloads, on top of the client's limit for a single
  // request: 600 s and 300 s by default.
  auto [ctx, cancel] = WithTimeout(parent, std::chrono::duration_cast<Context::Clock::duration>(opts_.checkTimeout));
  ScopedCancel done(cancel);
  const std::string& dataDir = opts_.dataDir;
  const std::string& running = opts_.runningVersion;

  sweepStaleInstallers(dataDir, running);
  discardUnusableRecord(dataDir);

  auto releases = FetchManifest(ctx, client_, cfg_.CheckURL);
  if (!releases) {
    log::Warn("update check failed", {{"err", releases.error()}});
    return;
  }
  auto rel = SelectRelease(*releases, running, cfg_.Channel, opts_.policy);
  if (!rel) {
    // Nothing newer is on offer, which is also the case right after the published version was
    // installed. A published version that is still newer than the running one is kept.
    clearStalePublishedUpdate(dataDir, running);
    return;
  }

  if (auto pub = LoadAvailable(dataDir);
      pub && pub->version == rel->version && pub->verified && iequals(pub->sha256, rel->installer.sha256)) {
    // The file is hashed again on every pass, as it may have been changed or deleted since it was
    // recorded. A mismatch falls through to a fresh download.
    if (VerifyFile(pub->installerPath, pub->sha256)) return;
    log::Warn("previously verified installer no longer matches, re-downloading",
              {{"version", pub->version}, {"path", pub->installerPath}});
  }

  const std::string updatesDir = platform::JoinPath(dataDir, datadir::updatesDirName);
  auto path = DownloadAndVerify(ctx, client_, updatesDir, *rel);
  if (!path) {
    log::Warn("update download failed", {{"version", rel->version}, {"err", path.error()}});
    return;
  }
  auto trusted = VerifyAuthenticode(*path, opts_.trust);
  if (!trusted) {
    log::Error("downloaded installer is not a signed Veltra build; discarding it",
               {{"version", rel->version}, {"path", *path}, {"err", trusted.error()}});
    // Removes the whole version directory, so a detached signature goes together with the
    // installer.
    const std::string dir = VersionDir(updatesDir, rel->version);
    if (auto rm = removeTree(dir); !rm)
      log::Warn("could not remove the rejected installer", {{"dir", dir}, {"err", rm.error()}});
    return;
  }

  // The version is the canonical text from SelectRelease, which lets the next pass compare it with
  // plain string equality.
  Available a{.version = rel->version,
              .detectedAt = FromSystem(opts_.clock->Now()),
              .notes = rel->notes,
              .installerPath = *path,
              .sha256 = rel->installer.sha256,
              .verified = true};
  if (auto st = SaveAvailable(dataDir, a); !st) {
    log::Error("failed to publish update state", {{"err", st.error()}});
    return;
  }
  log::Attrs attrs{{"version", rel->version}, {"installer", *path}};
  // Linux has no online revocation source: the record says what went unchecked.
  if (std::string note = RevocationNote(*trusted); !note.empty()) attrs.emplace_back("revocation", note);
  log::Info("update available", attrs);
}

void Checker::Run(const Context& ctx) {
  RunEvery(ctx, Interval(), *opts_.clock, *opts_.sleeper, [this](const Context& c) { Check(c); });
}

RunningChecker::RunningChecker(std::unique_ptr<Checker> checker) : checker_(std::move(checker)) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel_ = cancel;
  // The thread holds a bare pointer to the Checker. It stays valid because the destructor joins
  // the thread in Stop before checker_ is destroyed.
  thread_ = std::thread([c = checker_.get(), ctx = ctx] { c->Run(ctx); });
}

RunningChecker::~RunningChecker() { Stop(); }

// Blocks until the running check returns. A second call finds the thread no longer joinable and
// skips the join. It must not be called on the checker's own thread, which cannot join itself.
void RunningChecker::Stop() {
  if (cancel_) cancel_();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<RunningChecker> StartUpdateChecker(const config::UpdateConfig& cfg, CheckerOptions opts) {
  auto checker = std::make_unique<Checker>(cfg, std::move(opts));
  log::Info("update checker started",
            {{"interval", checker->Interval()}, {"channel", cfg.Channel}, {"url", cfg.CheckURL}});
  return std::make_unique<RunningChecker>(std::move(checker));
}

}  // namespace tandril::update

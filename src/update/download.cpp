/*
 * Fetches a release's installer into its version directory and lets it take its final name only
 * after size and SHA-256 match. DownloadAndVerify streams the body into a temporary file in that
 * directory while hashing and counting it, then renames the file and has VerifyFile read it back
 * from disk. Where the platform uses detached signatures, the signature is fetched before the
 * installer and written just before the rename. The installer URL is not checked against the URL
 * rules here, so the release must already have passed Release::usable, as those from SelectRelease
 * have.
 */
#include "update/download.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "core/base64.h"
#include "core/text.h"
#include "http/curl_transport.h"
#include "platform/digest.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "platform/trust.h"
#include "platform/utf8_path.h"

namespace tandril::update {

using platform::ReplaceRename;
using platform::TempFile;

namespace {

// Differs from InstallerFileName, so an unfinished download is never found under the path
// InstallerPath returns.
constexpr std::string_view tempPattern = "tandril-setup.exe.*.part";

// HexLower yields lower-case digits while a manifest may use either case, so the expected digest
// is folded before the comparison.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Streaming SHA-256.
class sha256 {
 public:
  void Update(std::string_view data) { digest_.Update(data); }
  // Finishes the digest: call it once, after the last Update.
  std::string HexDigest() { return HexLower(digest_.Finish()); }

 private:
  platform::Digest digest_{platform::DigestKind::Sha256};
};

// Failure is ignored because the callers are already returning the error that matters.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(platform::Utf8Path(path), ec);
}

// GET of a small file (the detached signature) into memory.
Result<std::string> fetchSmall(const Context& ctx, const HostClient& client, const std::string& url) {
  // HostClient applies the URL rules to redirects only, so the first URL has to be checked here.
  if (auto st = RequireSecureURL(url, client.Policy()); !st) return std::unexpected(st.error());
  if (auto st = RequireAllowedHost(url, client.Policy()); !st) return std::unexpected(st.error());
  http::Request req;
  req.url = url;
  req.maxBodyBytes = MaxSignatureBytes;
  auto res = client.Do(ctx, std::move(req));
  if (!res) return FailWrap(res.error(), fmt::format("download {}", url));
  if (res->status != 200) return Fail(fmt::format("download {}: HTTP {}", url, res->status));
  // A signature cut at the cap must not be stored as if it were whole.
  if (res->truncated) return Fail(fmt::format("download {} exceeds the {} byte cap", url, MaxSignatureBytes));
  return std::move(res->body);
}

}  // namespace

std::string VersionDir(const std::string& updatesDir, std::string_view version) {
  return platform::JoinPath(updatesDir, version);
}

std::string InstallerPath(const std::string& updatesDir, std::string_view version) {
  return platform::JoinPath(VersionDir(updatesDir, version), InstallerFileName);
}

Result<std::string> DownloadAndVerify(const Context& ctx, const HostClient& client, const std::string& updatesDir,
                                      const Release& release, int64_t cap) {
  // The version becomes a directory name, so a text such as "../1.2.3" is refused before anything
  // is fetched or created.
  if (!ValidVersionSegment(release.version))
    return Fail(fmt::format("refusing to use {} as a path segment", Quote(release.version)));
  const std::string dir = VersionDir(updatesDir, release.version);
  if (auto st = platform::MakeDirsBelow(updatesDir, release.version); !st)
    return FailWrap(st.error(), fmt::format("create {}", dir));
  const std::string finalPath = InstallerPath(updatesDir, release.version);
  const std::string& url = release.installer.url;

  // Where the signature is a file of its own, it is fetched first: a release
  // without one is of no use, and nothing on disk has changed yet.
  const std::string sigSuffix = platform::DetachedSignatureSuffix();
  // Empty when the platform has no detached signatures. A signature file with no bytes still sets
  // it and is written like any other.
  std::optional<std::string> signature;
  if (!sigSuffix.empty()) {
    auto sigURL = AppendToURLPath(url, sigSuffix);
    if (!sigURL) return FailWrap(sigURL.error(), fmt::format("download {}", url));
    auto sig = fetchSmall(ctx, client, *sigURL);
    if (!sig) return std::unexpected(sig.error());
    signature = std::move(*sig);
  }

  // The temporary file exists before the answer does, as the body is streamed
  // into it while it arrives; it is removed on every failure.
  auto tmp = TempFile::Create(dir, tempPattern);
  if (!tmp) return FailWrap(tmp.error(), "create temp");
  // The update prompt, running as the desktop user, starts the installer: it
  // must be able to read it (the updates folder keeps everyone else from
  // changing it).
  if (auto st = tmp->SetMode(0644); !st) {
    tmp->Discard();
    return FailWrap(st.error(), "create temp");
  }
  const int64_t expected = release.installer.size;
  // One byte beyond the announced size is enough to show that a body is too long: for a size of
  // 1000 the limit is 1001, and 1001 received bytes fail the size check below. With an unknown
  // size, or one of cap - 1 or more, the cap is the limit.
  const int64_t limit = (expected >= 1 && expected <= cap - 2) ? expected + 1 : cap;

  sha256 hash;
  int64_t copied = 0;
  // Remembers a failed write to disk, so that it can be told from a network failure once Do has
  // returned.
  std::optional<Error> writeErr;
  http::Request req;
  req.url = url;
  req.maxBodyBytes = limit;
  req.onBody = [&](std::string_view chunk) -> Status {
    if (auto st = tmp->Write(chunk); !st) {
      writeErr = st.error();
      return st;
    }
    // Reached only after a successful write, so digest and count cover exactly the bytes in the
    // file.
    hash.Update(chunk);
    copied += static_cast<int64_t>(chunk.size());
    return {};
  };
  auto res = client.Do(ctx, std::move(req));
  // Common exit for failures that say nothing about an earlier installer of this version: only the
  // temporary file goes.
  auto discard = [&](Error err) {
    tmp->Discard();
    return Fail(std::move(err));
  };
  if (!res) {
    if (writeErr) return discard(Wrap(*writeErr, fmt::format("write {}", tmp->Path())));
    if (As<http::BodyReadError>(res.error())) return discard(Wrap(res.error(), fmt::format("write {}", tmp->Path())));
    return discard(Wrap(res.error(), fmt::format("download {}", url)));
  }
  if (res->status != 200) return discard(Error(fmt::format("download {}: HTTP {}", url, res->status)));
  // The data is flushed before the rename, so that a crash does not leave the final name on
  // contents that never reached the disk.
  if (auto st = tmp->Sync(); !st) return discard(Wrap(st.error(), fmt::format("sync {}", tmp->Path())));
  if (auto st = tmp->Close(); !st) return discard(Wrap(st.error(), fmt::format("close {}", tmp->Path())));

  // Exactly `cap` bytes are refused too, since a body cut at the limit looks the same as one that
  // ends there.
  if (copied >= cap) return discard(Error(fmt::format("download {} exceeds the {} byte cap", url, cap)));
  if (expected >= 1 && expected != copied)
    return discard(Error(fmt::format("size mismatch for {}: got {}, want {}", url, copied, expected)));
  const std::string got = hash.HexDigest();
  const std::string want = lower(release.installer.sha256);
  if (got != want) {
    // Unlike the exits above, a wrong checksum also removes an earlier installer of this version
    // and its signature.
    tmp->Discard();
    removeQuietly(finalPath);
    if (!sigSuffix.empty()) removeQuietly(finalPath + sigSuffix);
    return Fail(fmt::format("checksum mismatch for {}: got {}, want {}", url, got, want));
  }

  // Written before the rename, so the new installer does not appear under its final name without
  // its signature.
  if (signature) {
    if (auto st = platform::WriteFileAtomic(finalPath + sigSuffix, *signature, 0644, "tandril-setup.exe.p7s.*.part");
        !st)
      return discard(st.error());
  }
  if (auto st = ReplaceRename(tmp->Path(), finalPath); !st)
    return discard(Wrap(st.error(), fmt::format("rename {}", tmp->Path())));
  // Hashes what the disk now holds; the digest above covered only the bytes as they arrived.
  if (auto st = VerifyFile(finalPath, release.installer.sha256); !st) {
    removeQuietly(finalPath);
    return std::unexpected(st.error());
  }
  return finalPath;
}

Status VerifyFile(const std::string& path, std::string_view sha) {
  // The stream reports no cause of its own, so errno is read after a failed open. Clearing it
  // first keeps an older error from being reported; ENOENT stands in when nothing was set.
  errno = 0;
  std::ifstream in(platform::Utf8Path(path), std::ios::binary);
  if (!in) {
    const int code = errno ? errno : ENOENT;
    return FailWrap(NewOsError(std::strerror(code), code), fmt::format("open {}", path));
  }
  sha256 hash;
  std::string buf(256 * 1024, '\0');
  // The last, short read sets the fail state but still delivers bytes, which gcount() catches: a
  // 600 KiB file arrives as 256, 256 and 88 KiB, and the next read gives 0 and ends the loop.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  // Reaching the end of the file sets eof and fail but not bad, so only a real read error lands
  // here.
  if (in.bad()) {
    const int code = errno ? errno : EIO;
    return FailWrap(NewOsError(std::strerror(code), code), fmt::format("hash {}", path));
  }
  const std::string got = hash.HexDigest();
  const std::string want = lower(sha);
  if (got != want) return Fail(fmt::format("checksum mismatch for {}: got {}, want {}", path, got, want));
  return {};
}

}  // namespace tandril::update

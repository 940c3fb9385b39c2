/*
 * Makes a manifest entry from the given texts and the installer file, and stops at the first rule
 * that is broken. The version, channel and URL are checked before the file is touched. The
 * installer is then read into memory once, and its size, hash and signature all come from those
 * same bytes.
 */
#include "release/release_entry.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/text.h"
#include "platform/digest.h"
#include "release/pe_signature.h"
#include "update/authenticode.h"
#include "update/download.h"
#include "update/semver.h"
#include "update/settings.h"

namespace tandril::release {

namespace {

Result<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("open installer {}: cannot read it", path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(fmt::format("read installer {}", path));
  return bytes;
}

}  // namespace

Result<update::Release> MakeRelease(const ReleaseInput& in, const update::HostPolicy& hosts) {
  update::Release r;

  auto version = update::ParseSemVer(in.version);
  if (!version) return Fail(fmt::format("version {} is not a semantic version", Quote(in.version)));
  // From here on the canonical form is used, for the folder check as well as in the entry.
  r.version = version->Canonical();
  // The service names the download's folder after the version.
  if (!update::ValidVersionSegment(r.version))
    return Fail(fmt::format("version {} cannot name a folder", Quote(r.version)));

  const std::string channel(TrimSpace(in.channel));
  // Case and surrounding blanks do not matter: " Beta " is accepted. The flag follows the channel,
  // so a version without a pre-release part may go to beta too.
  if (EqualsIgnoringASCIICase(channel, "beta")) {
    r.prerelease = true;
  } else if (EqualsIgnoringASCIICase(channel, "stable")) {
    // The service skips a pre-release on the stable channel: it would be published for nobody.
    if (!version->prerelease.empty())
      return Fail(fmt::format("version {} is a pre-release: publish it on the beta channel", r.version));
  } else {
    // Any other word reads as stable in the service; here it is more likely a typing error.
    return Fail(fmt::format("channel {} is neither stable nor beta", Quote(in.channel)));
  }

  if (auto st = update::RequireSecureURL(in.url, hosts); !st) return std::unexpected(st.error());
  if (auto st = update::RequireAllowedHost(in.url, hosts); !st) return std::unexpected(st.error());
  r.installer.url = in.url;

  std::error_code ec;
  // The error_code form reports a missing file as an ordinary failure instead of throwing.
  const auto size = std::filesystem::file_size(in.installerPath, ec);
  if (ec) return Fail(fmt::format("installer {}: {}", in.installerPath, ec.message()));
  if (size == 0) return Fail(fmt::format("installer {} is empty", in.installerPath));
  // A download that reaches the cap is refused.
  if (size >= static_cast<uintmax_t>(update::MaxInstallerBytes))
    return Fail(fmt::format("installer {} has {} bytes: the service refuses {} or more", in.installerPath, size,
                            update::MaxInstallerBytes));
  auto bytes = readWhole(in.installerPath);
  if (!bytes) return std::unexpected(bytes.error());
  // Taken from the bytes read and not from file_size, so that size and hash agree even if the file
  // changed in between.
  r.installer.size = static_cast<int64_t>(bytes->size());
  r.installer.sha256 = platform::DigestHex(platform::DigestKind::Sha256, *bytes);

  // The service deletes an installer that is not signed by the publisher.
  auto sig = EmbeddedSignature(*bytes);
  if (!sig) return FailWrap(sig.error(), fmt::format("installer {}", in.installerPath));
  // Comes before the signer's name is read, since the name proves nothing about a file that the
  // signature does not fit.
  if (auto st = VerifyEmbeddedDigest(*bytes); !st)
    return FailWrap(st.error(), fmt::format("installer {}", in.installerPath));
  auto org = SignerOrganisationOf(*sig);
  if (!org) return FailWrap(org.error(), fmt::format("could not read the signer of {}", in.installerPath));
  if (!update::PublisherMatches(*org))
    return Fail(
        fmt::format("{} is signed by {}, not {}", in.installerPath, Quote(*org), Quote(update::ExpectedPublisher())));

  r.notes = in.notes;
  r.publishedAt = in.publishedAt;
  // A last check on the finished entry with the manifest's own test, which AddRelease applies
  // again to the text it has written.
  if (!r.usable(hosts)) return Fail("the release would not be usable by the service");
  return r;
}

}  // namespace tandril::release

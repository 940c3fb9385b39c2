#include "update/authenticode.h"

#include <fmt/format.h>

#include "core/text.h"
#include "update/settings.h"

namespace tandril::update {

namespace {

// Case folding of ASCII letters and of the Latin-1 letters of UTF-8 (Ä/ä, ...),
// which company names in this market use.
std::string foldCase(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      auto d = static_cast<unsigned char>(out[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 0x20);
      ++i;
    }
  }
  return out;
}

}  // namespace

Result<platform::TrustNotes> winVerifyTrust(const std::string& path, const platform::TrustOptions& trust) {
  return platform::VerifyTrust(path, trust);
}

Result<std::string> signerOrganisation(const std::string& path) { return platform::SignerOrganisation(path); }

bool PublisherMatches(std::string_view name) { return foldCase(TrimSpace(name)) == foldCase(ExpectedPublisher()); }

Result<platform::TrustNotes> VerifyAuthenticode(const std::string& path, const platform::TrustOptions& trust) {
  auto notes = winVerifyTrust(path, trust);
  if (!notes) return FailWrap(notes.error(), fmt::format("authenticode verification failed for {}", path));
  auto org = signerOrganisation(path);
  if (!org) return FailWrap(org.error(), fmt::format("could not read the signer of {}", path));
  if (!PublisherMatches(*org))
    return Fail(fmt::format("{} is signed by {}, not {}", path, Quote(*org), Quote(ExpectedPublisher())));
  return notes;
}

std::string RevocationNote(const platform::TrustNotes& notes) {
  if (notes.revocationUnchecked.empty()) return {};
  std::string text = "revocation not checked: no CRL for ";
  for (size_t i = 0; i < notes.revocationUnchecked.size(); ++i) {
    if (i > 0) text += "; ";
    text += notes.revocationUnchecked[i];
  }
  return text;
}

}  // namespace tandril::update

/*
 * Draws the challenge code and fills in the registration request for each of the two windows. The
 * byte source is a function pointer, so newChallengeCode and a test with a failing source run
 * through the same formatting and fallback.
 */
#include "ui/wizard/app_registration.h"

#include <fmt/format.h>

#include <QFile>
#include <chrono>
#include <random>

namespace tandril::ui {
namespace {

// std::random_device is the operating system's secure source on both systems
// (getrandom on Linux, RtlGenRandom on MinGW); it throws when that fails.
bool systemRandom(unsigned char* out, size_t n) {
  try {
    std::random_device rd;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(rd() & 0xff);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string challengeCodeFrom(bool (*fill)(unsigned char* out, size_t n)) {
  unsigned char bytes[12];
  if (!fill(bytes, sizeof bytes)) {
    // Not zero-padded, so the length varies: 5 ns past the full second gives "veltra-5".
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000;
    return fmt::format("veltra-{}", ns);
  }
  std::string hex;
  // Two digits per byte keep a leading zero: 0x0a becomes "0a", not "a".
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string newChallengeCode() { return challengeCodeFrom(systemRandom); }

jtl::AppRegistrationRequest wizardRegistrationRequest(const std::string& version) {
  auto req = jtl::StandardRegistrationRequest(version);
  req.OptionalApiScopes = std::vector<std::string>{};
  QFile logo(QStringLiteral(":/tandril/Veltra_logo_big.png"));
  // A logo that cannot be opened leaves the icon as it was; the request still goes out.
  if (logo.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = logo.readAll();
    // The explicit length keeps the zero bytes an image contains.
    req.AppIcon = std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  return req;
}

jtl::AppRegistrationRequest settingsRegistrationRequest(const std::string& version) {
  return jtl::StandardRegistrationRequest(version);
}

}  // namespace tandril::ui

/*
 * Defines the client's fixed errors as shared objects and builds the status error that carries its
 * number and snippet as a detail.
 */
#include "jtl/errors.h"

#include <fmt/format.h>

namespace tandril::jtl {

const Error& ErrJTLLicenseRequired() {
  // A function-local static is built once, on first use and thread-safely, so every caller gets a
  // reference to the same object, valid until the program ends.
  static const Error e("JTL-Wawi API license required (HTTP 402)");
  return e;
}
const Error& ErrOrderNotFound() {
  static const Error e("JTL order not found (HTTP 404)");
  return e;
}
const Error& ErrRegistrationRejected() {
  static const Error e("registration request was rejected in JTL-Wawi");
  return e;
}
const Error& ErrAppAlreadyRegistered() {
  static const Error e("app is already registered in JTL-Wawi (HTTP 409)");
  return e;
}
const Error& ErrNoRegistrationHandler() {
  static const Error e("no JTL-Wawi client was available to receive the registration request (HTTP 403)");
  return e;
}
const Error& ErrRegistrationConsumed() {
  static const Error e("registration request already processed: the API key cannot be fetched again (HTTP 410)");
  return e;
}
const Error& errRegistrationPathNotFound() {
  static const Error e("registration endpoint not found (HTTP 404)");
  return e;
}

std::string HttpStatusError::Message() const {
  if (snippet.empty()) return fmt::format("HTTP {}", status);
  return fmt::format("HTTP {}: {}", status, snippet);
}

Error NewHttpStatusError(int status, std::string snippet) {
  HttpStatusError d{status, std::move(snippet)};
  // The text must be made before `d` is moved into the detail, because the move takes the snippet:
  // 500 with "db locked" gives "HTTP 500: db locked".
  std::string msg = d.Message();
  return Error::WithDetail(std::move(msg), std::move(d));
}

}  // namespace tandril::jtl

// The errors of the JTL-Wawi client that callers test for.
#pragma once

#include <string>

#include "core/error.h"

namespace tandril::jtl {

// JTL-Wawi answered HTTP 402: the ERP's own API licence is not booked.
const Error& ErrJTLLicenseRequired();
// GetOrder was answered 404.
const Error& ErrOrderNotFound();
// App registration outcomes.
const Error& ErrRegistrationRejected();
const Error& ErrAppAlreadyRegistered();
const Error& ErrNoRegistrationHandler();
const Error& ErrRegistrationConsumed();
// The versioned registration route is missing (older API builds); internal to the client.
const Error& errRegistrationPathNotFound();

// Detail of an unexpected status on the master-data read path, found with As<HttpStatusError>.
struct HttpStatusError {
  int status = 0;
  std::string snippet;
  // "HTTP 404: <snippet>", or "HTTP 404" without a snippet.
  std::string Message() const;
};
Error NewHttpStatusError(int status, std::string snippet);

}  // namespace tandril::jtl

// Errors of the Veltra client that callers test for.
#pragma once

#include "core/error.h"
#include "veltra/push_response.h"

namespace tandril::veltra {

// Veltra refused the access token (HTTP 401 or 403): "veltra rejected the
// access token (unauthorized)". Found anywhere in a chain with Is().
const Error& ErrVeltraUnauthorized();

// Detail of a push that Veltra accepted only in part (HTTP 207 or 400), found
// with As<PartialSuccessError>(err); Response.Outcome(batch) tells which orders.
struct PartialSuccessError {
  PushResponse Response;
};

// "partial success: N failed, M succeeded", carrying a copy of `resp`.
Error NewPartialSuccessError(PushResponse resp);

}  // namespace tandril::veltra

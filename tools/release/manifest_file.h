// The manifest.json the update host serves: a release added to what is
// published already, read and written as the service reads it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "update/manifest.h"

namespace tandril::release {

// The manifest text (two-blank indentation) with `release` appended to the
// releases of `existing` (empty text: none yet). Refused when `existing` does
// not parse as the service parses it, when it lists the version already (the
// service takes the first of equal versions, so a second would never be
// offered), or when the result would exceed what the service reads (1 MiB).
Result<std::string> AddRelease(std::string_view existing, const update::Release& release,
                               const update::HostPolicy& hosts = update::HostPolicy::Build());

}  // namespace tandril::release

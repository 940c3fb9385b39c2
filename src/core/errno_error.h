// Errors from a C library call that set errno: the system's text, first letter
// lowered so that it reads on after a prefix, with the number kept as OsError.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tandril {

// "no such file or directory", code kept.
Error ErrnoError(int code);
// "open /var/lib/Tandril/x: permission denied", code kept.
Error ErrnoError(std::string_view op, std::string_view what, int code);

}  // namespace tandril

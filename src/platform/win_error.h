// Windows error numbers as error values (implemented on Windows only). The
// message is the system's text for the number; OsErrorCode gives the number back.
#pragma once

#include "core/error.h"

namespace tandril::platform {

Error WindowsError(unsigned long code);
// WindowsError(GetLastError()), read before anything else can change it.
Error LastWindowsError();

}  // namespace tandril::platform

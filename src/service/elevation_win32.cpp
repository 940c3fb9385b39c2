/*
 * Answers whether this process runs elevated by querying its own access token; a failed open or
 * query counts as not elevated.
 */
#include <windows.h>

#include "service/elevation.h"

namespace tandril::service {

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

}  // namespace tandril::service

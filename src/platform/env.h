// Environment variables and paths, UTF-8 on every system.
#pragma once

#include <string>
#include <string_view>

namespace tandril::platform {

// The variable's value, or empty text when it is unset.
std::string GetEnv(const char* name);

// Whether c separates path pieces on this system: '/', and on Windows '\\' too.
inline bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Joins two path pieces with the system's separator (one separator, never two).
std::string JoinPath(std::string_view a, std::string_view b);

// PROGRAMDATA joined with "Tandril"; "." joined with "Tandril" when PROGRAMDATA is empty.
std::string DataDirFromEnvironment();

}  // namespace tandril::platform

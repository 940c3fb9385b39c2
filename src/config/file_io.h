// The few file operations the settings file needs, with the system's error
// numbers kept inspectable (OsErrorCode). Paths are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::config {

// The whole file, or nullopt when it does not exist.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// The folder part of a path; empty text when the path has none.
std::string ParentDir(const std::string& path);

// Creates the folder and any missing parents with mode 0755.
Status MakeDirs(const std::string& path);

// Replaces the file in one piece: the bytes go to a new file in the same folder
// (mode 0644, or the mode of the file it replaces), are flushed to disk and then
// renamed over the target, so a concurrent reader sees the old or the new file,
// never a part of one.
Status ReplaceFile(const std::string& path, std::string_view data);

}  // namespace tandril::config

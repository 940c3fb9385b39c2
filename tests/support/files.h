// Whole-file reads and writes for test set-up and checks.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tandril::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);
// Creates or replaces the file with the bytes and the mode (POSIX systems only).
void WriteFile(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644);
// The permission bits of the file, or -1 when it does not exist.
int ModeOf(const std::filesystem::path& path);

// "/a/b" with the system's separator ("\\a\\b" on Windows): what the code under test
// writes when it joins path pieces.
std::string NativePath(std::string slashed);

}  // namespace tandril::testing

// Whole-file reads and writes for test set-up and checks.
#pragma once

#include <sys/types.h>
#include <string>

namespace tandril::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadAll(const std::string& path);
// Creates or replaces the file with the bytes and the mode.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
// The permission bits of the file, or -1 when it does not exist.
int ModeOf(const std::string& path);

}  // namespace tandril::testing

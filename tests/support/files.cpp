/*
 * Reads, writes and inspects whole files, in binary mode so that no newline translation changes
 * the bytes.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace tandril::testing {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // before the mode is set; chmod, unlike file creation, ignores the umask.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
#ifdef _WIN32
  (void)mode;  // access lists, not modes
#else
  ::chmod(path.c_str(), mode);
#endif
}

int ModeOf(const std::filesystem::path& path) {
#ifdef _WIN32
  struct _stat64 st {};
  if (::_wstat64(path.c_str(), &st) != 0) return -1;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
#endif
  // Drops the file type bits: 0100644 for a regular file comes back as 0644.
  return static_cast<int>(st.st_mode & 07777);
}

std::string NativePath(std::string slashed) {
#ifdef _WIN32
  for (char& c : slashed)
    if (c == '/') c = '\\';
#endif
  return slashed;
}

}  // namespace tandril::testing

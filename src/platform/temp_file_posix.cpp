/*
 * Creates, discards and renames files with POSIX calls. Create draws names from TempName until an
 * exclusive open succeeds, and the descriptor then goes into the returned TempFile.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"
#include "platform/temp_file.h"

namespace tandril::platform {

Result<TempFile> TempFile::Create(const std::string& dir, std::string_view pattern) {
  TempName names(dir, pattern);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = names.Next();
    // O_EXCL with O_CREAT never follows a link at the name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), File(fd));
    // Only a taken name is worth another draw. Other errors, such as a missing folder, would come
    // back on each attempt.
    if (errno != EEXIST) return Fail(ErrnoError(errno));
  }
  // Reached when all 10000 names were taken.
  return Fail(ErrnoError(EEXIST));
}

void TempFile::Discard() {
  (void)file_.Close();
  ::unlink(path_.c_str());
}

Status ReplaceRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(ErrnoError(errno));
  return {};
}

}  // namespace tandril::platform

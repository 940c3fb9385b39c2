/*
 * Checks that a lock file held by one process is refused to a second one, shows as locked there,
 * and is free again after Release. The parent takes the lock before forking, and the child reports
 * back through its exit status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file_lock.h"
#include "support/temp_dir.h"

namespace tandril::platform {
namespace {

TEST(FileLock, SecondHolderIsRefusedAndOthersSeeIt) {
  tandril::testing::TempDir tmp;
  std::string path = tmp.file("service.lock");

  auto locked = IsFileLocked(path);
  ASSERT_TRUE(locked);
  EXPECT_FALSE(*locked) << "a missing file is not locked";

  auto first = FileLock::TryAcquire(path);
  ASSERT_TRUE(first) << first.error().Message();

  // flock is per open file description: another process must see the lock.
  pid_t child = fork();
  if (child == 0) {
    auto second = FileLock::TryAcquire(path);
    bool refused = !second && Is(second.error(), ErrLockHeld());
    auto seen = IsFileLocked(path);
    // _exit keeps the child from running the exit handlers it inherited from the test program.
    // Status 0 requires both the refusal and the sighting.
    _exit(refused && seen && *seen ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first->Release();
  auto after = IsFileLocked(path);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

}  // namespace
}  // namespace tandril::platform

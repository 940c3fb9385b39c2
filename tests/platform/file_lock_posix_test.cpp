// The service's lock in the shared data directory, against another account:
// members of the desktop group create files there, and must neither hold the
// lock themselves nor keep the service from taking it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "as_nobody.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tandril::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tandril::testing::AsNobody;

class FileLockOtherAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tandril::testing::CanActAsNobody()) GTEST_SKIP() << "only root can act as another account";
    // Like the data directory: everyone may create files, nobody may remove another's.
    fs::permissions(tmp_.Path(), fs::perms::all | fs::perms::sticky_bit);
    path_ = tmp_.file("service.lock");
  }
  bool heldForOthers() {
    return tandril::testing::InChildAsNobody([&] {
             auto held = IsFileLocked(path_);
             return !held ? 2 : *held ? 0 : 1;
           }) == 0;
  }
  tandril::testing::TempDir tmp_;
  std::string path_;
};

TEST_F(FileLockOtherAccount, CannotTakeTheLockButSeesWhenItIsHeld) {
  { ASSERT_TRUE(FileLock::TryAcquire(path_)); }  // the file stays, as after a service's stop
  EXPECT_EQ(RegularFileMode(path_), 0600u);

  // flock(1) ends at once when it cannot open the file; with the lock it sleeps.
  AsNobody other({"/usr/bin/flock", "--shared", "--nonblock", path_, "sleep", "60"});
  ASSERT_TRUE(tandril::testing::WaitFor([&] { return other.Exited() || *IsFileLocked(path_); }, 10s));
  auto lock = FileLock::TryAcquire(path_);
  ASSERT_TRUE(lock) << "another account kept the service out: " << lock.error().Message();
  EXPECT_NE(other.Exited(), 0);

  EXPECT_TRUE(heldForOthers()) << "the tray and tandril --status of other accounts tell a running service";
  lock->Release();
  EXPECT_FALSE(heldForOthers());
}

TEST_F(FileLockOtherAccount, ANamePlantedBeforeTheFirstStartIsReplaced) {
  for (const char* plant : {"/usr/bin/touch", "/usr/bin/mkfifo"}) {
    SCOPED_TRACE(plant);
    fs::remove(path_);
    AsNobody planter({plant, path_});
    ASSERT_TRUE(tandril::testing::WaitFor([&] { return planter.Exited().has_value(); }, 10s));
    ASSERT_EQ(planter.Exited(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, uid_t(tandril::testing::nobodyID));

    auto lock = FileLock::TryAcquire(path_);
    ASSERT_TRUE(lock) << lock.error().Message();
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(RegularFileMode(path_), 0600u);
  }
}

}  // namespace
}  // namespace tandril::platform

/*
 * Checks that a name can be held once per user session, with forked children playing the other
 * processes. SetUp points XDG_RUNTIME_DIR and TMPDIR at a folder made for the test, so the lock
 * files stay apart from those of a real session. It has to run before the first lock is taken.
 * Children inherit the changed environment and therefore look in the same place. otherProcess()
 * turns a child's attempt into an exit code that the parent can compare.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "as_nobody.h"
#include "platform/file_io.h"
#include "platform/single_instance.h"
#include "support/wait_for.h"

namespace tandril::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private runtime folder (and temporary directory) per test.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and different tests apart.
    dir_ = fs::temp_directory_path() / ("tandril-instance-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    save("XDG_RUNTIME_DIR", (dir_ / "run").string());
    save("TMPDIR", dir_.string());
  }
  void TearDown() override {
    // An empty optional means that the variable was not set, so it is unset again instead of being
    // set to "". This also undoes the changes tests make to these variables directly.
    for (auto& [name, value] : saved_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    fs::remove_all(dir_);
  }
  void save(const char* name, const std::string& value) {
    // getenv() points into the environment, which the setenv() below may overwrite, so the old
    // value is copied first. The name is kept as a bare pointer, so callers must pass a literal or
    // something else that outlives the fixture.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

  // Another process of the same user tries the name: 0 first, 1 not first, 2 error.
  static int otherProcess(const std::string& name) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The error is looked at before first, because both can be set together (see
      // FolderOpenToOthersIsNotTrusted). The child leaves through _exit() so that it does not run
      // the parent's test cleanup or flush its buffered output a second time.
      SingleInstance s = AcquireSingleInstance(name);
      ::_exit(s.error ? 2 : s.first ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SingleInstanceTest, SecondHolderAnotherProcessOrThisOneStepsAside) {
  SingleInstance tray = AcquireSingleInstance("Tandril.Tray");
  ASSERT_FALSE(tray.error) << tray.error->Message();
  EXPECT_TRUE(tray.first);
  EXPECT_TRUE(fs::exists(dir_ / "run" / "Tandril.Tray.lock"));

  EXPECT_EQ(otherProcess("Tandril.Tray"), 1);
  // Coming second is a normal answer, not an error: first is false and error stays empty.
  SingleInstance again = AcquireSingleInstance("Tandril.Tray");
  EXPECT_FALSE(again.first);
  EXPECT_FALSE(again.error);
  // Other names are free.
  EXPECT_EQ(otherProcess("Tandril.Settings"), 0);

  // Released by hand while tray is still in scope, so the name must become free without the object
  // being destroyed.
  tray.lock.Release();
  EXPECT_EQ(otherProcess("Tandril.Tray"), 0);
}

TEST_F(SingleInstanceTest, LockEndsWithItsHolder) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    SingleInstance s = AcquireSingleInstance("Tandril.Wizard");
    // Leaving without a byte closes the pipe. The parent, which has closed its own write end, then
    // wakes from poll() and reads 0 bytes, so a failed holder is told apart from a silent one.
    if (s.error || !s.first) ::_exit(3);
    (void)!::write(ready[1], "x", 1);
    ::pause();  // held until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  // Told, not guessed, when the child holds it: a probe racing it could
  // otherwise take the lock first.
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "the holder never said it holds the lock";
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the holder could not take the lock";
  ::close(ready[0]);
  EXPECT_EQ(otherProcess("Tandril.Wizard"), 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // SIGKILL lets no destructor run, so the lock must end with the process itself. The waitpid()
  // before this makes sure the process is gone.
  EXPECT_EQ(otherProcess("Tandril.Wizard"), 0);
}

TEST_F(SingleInstanceTest, AnotherUsersSessionHasItsOwnInstance) {
  SingleInstance mine = AcquireSingleInstance("Tandril.Tray");
  ASSERT_TRUE(mine.first);
  fs::create_directories(dir_ / "other-user");
  fs::permissions(dir_ / "other-user", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "other-user").c_str(), 1);
  // The user is the same in truth; a different runtime folder is enough to stand for another
  // session. mine still holds the name in the first folder.
  EXPECT_EQ(otherProcess("Tandril.Tray"), 0);
}

TEST_F(SingleInstanceTest, WithoutRuntimeFolderAPrivateFolderInTheTemporaryDirectory) {
  ::unsetenv("XDG_RUNTIME_DIR");
  SingleInstance s = AcquireSingleInstance("Tandril.Tray");
  ASSERT_FALSE(s.error) << s.error->Message();
  EXPECT_TRUE(s.first);
  // For user id 1000 this is tandril-1000 inside TMPDIR.
  fs::path own = dir_ / ("tandril-" + std::to_string(::getuid()));
  EXPECT_TRUE(fs::exists(own / "Tandril.Tray.lock"));
  // The mask keeps the nine read, write and execute bits, so a sticky or set-group-id bit does not
  // matter.
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(otherProcess("Tandril.Tray"), 1);
}

TEST_F(SingleInstanceTest, FolderOpenToOthersIsNotTrusted) {
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::path own = dir_ / ("tandril-" + std::to_string(::getuid()));
  fs::create_directories(own);
  fs::permissions(own, fs::perms::all);
  SingleInstance s = AcquireSingleInstance("Tandril.Tray");
  ASSERT_TRUE(s.error);
  // first is true although no lock is held, so a caller that needs to know must look at error too.
  EXPECT_TRUE(s.first);  // the caller goes on without the lock
  EXPECT_EQ(s.error->Message(),
            "create lock \"Tandril.Tray\": " + own.string() + " is not a private folder of this user");
}

// A runtime folder others can reach (XDG_RUNTIME_DIR set by hand, say): the
// lock file itself is still closed to them, so they cannot hold the name.
TEST_F(SingleInstanceTest, AnotherAccountCannotHoldTheName) {
  if (!tandril::testing::CanActAsNobody()) GTEST_SKIP() << "only root can act as another account";
  // The outer folder is opened as well, because the other account has to pass through it to reach
  // the lock file.
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(dir_ / "run", fs::perms::all | fs::perms::sticky_bit);
  { ASSERT_TRUE(AcquireSingleInstance("Tandril.Tray").first); }
  const std::string path = (dir_ / "run" / "Tandril.Tray.lock").string();
  EXPECT_EQ(RegularFileMode(path), 0600u);

  tandril::testing::AsNobody other({"/usr/bin/flock", "--exclusive", "--nonblock", path, "sleep", "60"});
  // Waits until the other program has ended or the name is seen as taken. Without this, the
  // attempt below could succeed merely by being earlier.
  ASSERT_TRUE(tandril::testing::WaitFor([&] { return other.Exited() || otherProcess("Tandril.Tray") == 1; }, 10s));
  SingleInstance s = AcquireSingleInstance("Tandril.Tray");
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(s.first) << "another account holds this user's tray name";
}

TEST_F(SingleInstanceTest, UnusableNames) {
  // The length 3 matters: without it the string would stop at the zero byte and become the usable
  // name "a".
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    SingleInstance s = AcquireSingleInstance(name);
    // Unlike the folder that is not private, a bad name does not let the caller go on as first.
    EXPECT_FALSE(s.first) << name;
    ASSERT_TRUE(s.error) << name;
    EXPECT_TRUE(s.error->Message().starts_with("lock name ")) << s.error->Message();
  }
}

}  // namespace
}  // namespace tandril::platform

/*
 * Runs the file helpers on a real POSIX file system and checks both what they report and what is
 * left on disk. The fixture keeps a file outside/victim, whose bytes and mode reveal whether
 * something was written through a planted link. The tests plant links, pipes, folders or foreign
 * files, call a helper, then compare the error kind, the message and the folder listing. SetUp
 * creates "outside", so each listing of the test folder includes it. Steps that need a file of
 * another user run only as root.
 */
#include "platform/file_io.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tandril::platform {
namespace {

using tandril::testing::ModeOf;
using tandril::testing::ReadAll;

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no fixed order and the tests compare whole
// vectors. It does not descend, and it lists links under their own names.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class FileIO : public ::testing::Test {
 protected:
  tandril::testing::TempDir tmp_;
  void SetUp() override {
    dir = tmp_.Path();
    // The victim has a folder of its own, so a test can plant a link to the file or to the folder
    // around it.
    victim = dir / "outside" / "victim";
    fs::create_directories(victim.parent_path());
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
    // the mode is set and the test starts.
    std::ofstream(victim, std::ios::binary) << "precious";
    ::chmod(victim.c_str(), 0600);
  }

  // The victim file is byte for byte and mode for mode as it was.
  void expectVictimUntouched() {
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(ModeOf(victim), 0600);
  }

  fs::path dir, victim;
};

TEST_F(FileIO, AtomicWriteReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  const fs::path target = dir / "status.json";
  fs::create_symlink(victim, target);
  ::umask(022);
  // The umask takes nothing from this mode (0644 & ~022 = 0644), so only the handling of the link
  // is at stake here.
  ASSERT_TRUE(WriteFileAtomic(target.string(), "{}\n", 0644));
  expectVictimUntouched();
  // is_symlink() looks at the name itself. The content check alone would also pass if the bytes
  // had gone through the link.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadAll(target), "{}\n");
  EXPECT_EQ(ModeOf(target), 0644);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"outside", "status.json"})) << "no temporary file is left";
}

TEST_F(FileIO, AtomicWriteSetsTheModeWhateverTheUmask) {
  const fs::path target = dir / "update.json";
  // Under 077 a mode merely passed to open() would end as 0600 (0644 & ~077), so 0644 below proves
  // that it was set explicitly.
  const mode_t old = ::umask(077);
  // EXPECT, not ASSERT: a failure must not return before the old umask is restored, since the
  // umask belongs to the whole process.
  EXPECT_TRUE(WriteFileAtomic(target.string(), "a", 0644));
  ::umask(old);
  EXPECT_EQ(ModeOf(target), 0644) << "readers in the desktop group must be able to read it";
  // The mode comes from the call, not from the file being replaced, which has 0644 at this point.
  EXPECT_TRUE(WriteFileAtomic(target.string(), "b", 0600));
  EXPECT_EQ(ModeOf(target), 0600);
  EXPECT_EQ(RegularFileMode(target.string()), 0600u);
  EXPECT_EQ(RegularFileMode((dir / "missing").string()), std::nullopt);
}

TEST_F(FileIO, ConcurrentAtomicWritersNeverMixTheirBytes) {
  // With one fixed temporary name two writers write into the same file.
  const fs::path target = dir / "status.json";
  // Lengths differ as well as letters. A short write over a long one in the same file would leave
  // 100000 b's followed by 100000 a's, which equals neither string.
  const std::string a(200000, 'a'), b(100000, 'b');
  std::atomic<bool> mixed{false};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(WriteFileAtomic(target.string(), content));
      // The other thread may have replaced the file since the write above, so either content is
      // right as long as it is whole. A partial or empty read counts as mixed.
      std::string seen = ReadAll(target);
      if (seen != a && seen != b) mixed = true;
    }
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  EXPECT_FALSE(mixed);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"outside", "status.json"}));
}

TEST_F(FileIO, AtomicWriteFailureNamesItsStep) {
  // The parent folder does not exist, so the very first step has to fail, and the error must carry
  // that step and the errno.
  auto st = WriteFileAtomic((dir / "missing" / "update.json").string(), "x", 0644, "update-*.json");
  ASSERT_FALSE(st);
  const auto* failed = FailedWrite(st.error());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->step, WriteStep::create);
  // rfind() with position 0 is a starts-with test. The system's own error text follows the prefix
  // and is left open.
  EXPECT_EQ(st.error().Message().rfind("create temp file in " + (dir / "missing").string() + ": ", 0), 0u)
      << st.error().Message();
  EXPECT_EQ(OsErrorCode(st.error()), ENOENT);

  // A folder where the file should be: the rename fails and the temporary file goes.
  fs::create_directories(dir / "occupied" / "inner");
  st = WriteFileAtomic((dir / "occupied").string(), "x");
  ASSERT_FALSE(st);
  ASSERT_NE(FailedWrite(st.error()), nullptr);
  EXPECT_EQ(FailedWrite(st.error())->step, WriteStep::rename);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"occupied", "outside"}));
}

TEST_F(FileIO, OpenForAppendAndLockRefuseWhatIsNotTheServicesOwnFile) {
  fs::create_symlink(victim, dir / "link");
  // The same inode as the victim: a regular file with the right owner. Only its link count of 2
  // gives it away.
  fs::create_hard_link(victim, dir / "hard");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  std::ofstream(dir / "foreign") << "x";
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
  }

  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"link", "is a symbolic link"},      {"hard", "has other hard links"},       {"fifo", "is not a regular file"},
      {"folder", "is not a regular file"}, {"foreign", "belongs to another user"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "foreign" && !root) continue;  // only root can give a file away
    const std::string path = (dir / c.name).string();
    // Both functions share a signature and must refuse each file with the same words, hence one
    // list.
    for (auto open : {OpenForAppend, OpenForLock}) {
      auto f = open(path, 0644);
      ASSERT_FALSE(f) << c.name;
      EXPECT_TRUE(Is(f.error(), ErrUnsafePath())) << f.error().Message();
      EXPECT_EQ(f.error().Message(), "open " + path + ": " + c.why);
    }
  }
  // Both "link" and "hard" lead to the victim, so a refusal that came after a write or a change to
  // mode 0644 would show here.
  expectVictimUntouched();

  auto log = OpenForAppend((dir / "tandril.log").string(), 0644);
  ASSERT_TRUE(log) << log.error().Message();
  ASSERT_TRUE(log->Write("one\n"));
  ASSERT_TRUE(log->Close());
  log = OpenForAppend((dir / "tandril.log").string(), 0644);
  ASSERT_TRUE(log);
  // The second open must accept the file the first one made and keep its content: "one\n" is 4
  // bytes.
  EXPECT_EQ(log->Size(), 4);
  ASSERT_TRUE(log->Write("two\n"));
  // Read while the log is still open, so written lines must reach the file without waiting for
  // Close().
  EXPECT_EQ(ReadAll(dir / "tandril.log"), "one\ntwo\n");
}

TEST_F(FileIO, MakeDirsBelowRefusesALinkAtAnyLevel) {
  const fs::path base = dir / "Tandril";
  fs::create_directories(base);
  fs::create_directory_symlink(victim.parent_path(), base / "tenants");
  auto made = MakeDirsBelow(base.string(), "tenants/shop");
  ASSERT_FALSE(made);
  EXPECT_TRUE(Is(made.error(), ErrUnsafePath()));
  // The message names the level where the link sits, not the full path asked for.
  EXPECT_EQ(made.error().Message(), "mkdir " + (base / "tenants").string() + ": is a symbolic link");
  EXPECT_EQ(names(victim.parent_path()), std::vector<std::string>{"victim"}) << "nothing created behind the link";

  // Removes the link itself, not the folder behind it. The link then moves from the middle level
  // to the last one.
  fs::remove(base / "tenants");
  fs::create_directories(base / "tenants");
  fs::create_directory_symlink(victim.parent_path(), base / "tenants" / "shop");
  EXPECT_FALSE(MakeDirsBelow(base.string(), "tenants/shop"));

  made = MakeDirsBelow(base.string(), "tenants/other");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(*made, (base / "tenants" / "other").string());
  EXPECT_TRUE(fs::is_directory(*made));
  // Resolved, the path is dir/escape: the first ".." leads back to base and the second one out of
  // it.
  EXPECT_FALSE(MakeDirsBelow(base.string(), "tenants/../../escape"));
  EXPECT_FALSE(fs::exists(dir / "escape"));

  if (::geteuid() == 0) {
    // A real folder a desktop user made in advance is theirs to swap files in.
    fs::create_directories(base / "logs");
    ASSERT_EQ(::chown((base / "logs").c_str(), 65534, 65534), 0);
    made = MakeDirsBelow(base.string(), "logs");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Message(), "mkdir " + (base / "logs").string() + ": belongs to another user");
  }
}

TEST_F(FileIO, MakeDirsFollowsALinkedDataDirectory) {
  // An administrator may keep the data directory elsewhere behind a link.
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "Tandril");
  // The folder exists already, behind the link, and that counts as success. MakeDirsBelow() above
  // refuses such a link.
  ASSERT_TRUE(MakeDirs((dir / "Tandril").string()));
  ASSERT_TRUE(MakeDirs((dir / "Tandril" / "a" / "b").string()));
  EXPECT_TRUE(fs::is_directory(dir / "real" / "a" / "b"));
  std::ofstream(dir / "file") << "x";
  auto st = MakeDirs((dir / "file" / "sub").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(OsErrorCode(st.error()), ENOTDIR);
}

TEST_F(FileIO, ReadFileIfExistsRefusesAPipeWithoutBlocking) {
  // A missing file is a success without content, not an error.
  EXPECT_EQ(ReadFileIfExists((dir / "missing").string()).value(), std::nullopt);
  EXPECT_EQ(ReadFileIfExists(victim.string()).value(), "precious");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // A plain open of a pipe for reading waits for a writer, and none comes here, so a blocking open
  // would hang the test.
  auto r = ReadFileIfExists((dir / "fifo").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrUnsafePath()));
  auto nf = OpenForReadNoFollow((dir / "fifo").string());
  EXPECT_FALSE(nf);
  fs::create_symlink(victim, dir / "link");
  nf = OpenForReadNoFollow((dir / "link").string());
  ASSERT_FALSE(nf);
  EXPECT_TRUE(Is(nf.error(), ErrUnsafePath()));
}

}  // namespace
}  // namespace tandril::platform

/*
 * Checks that file writes, appends and folder creation stay inside the intended folder when links
 * have been planted in it. Each test gets a fresh folder with a file named victim in a subfolder,
 * which the links point to, so its unchanged content proves that a link was not followed. Where
 * the system cannot create the links, the test is skipped.
 */
#include "platform/file_io.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace tandril::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparison.
  std::sort(out.begin(), out.end());
  return out;
}

class FileIOWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and tests apart.
    dir = fs::temp_directory_path() / ("tandril-fileio-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an earlier run that was cut short may have left this folder
    // behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "outside");
    victim = dir / "outside" / "victim";
    std::ofstream(victim, std::ios::binary) << "precious";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }

  // A symbolic link the system reports as a reparse point, or a reason to skip.
  std::optional<std::string> plantLink(const fs::path& at, const fs::path& target, bool folder) {
    // The unprivileged flag lets an account without administrator rights create links when Windows
    // is in developer mode.
    DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(at.wstring().c_str(), target.wstring().c_str(), flags))
      return "cannot create a symbolic link here (error " + std::to_string(GetLastError()) + ")";
    // GetFileAttributesW describes the link itself, not its target.
    DWORD attrs = GetFileAttributesW(at.wstring().c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
      return "the system does not report the link as a reparse point";
    return std::nullopt;
  }

  fs::path dir, victim;
};

TEST_F(FileIOWin, AtomicWriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  const fs::path target = dir / "status.json";
  std::ofstream(target, std::ios::binary) << "old";
  ASSERT_TRUE(WriteFileAtomic(target.string(), "new\r\ncontent"));
  EXPECT_EQ(testing::ReadAll(target), "new\r\ncontent");
  // The listing would show a leftover temporary file; "outside" comes from SetUp.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"outside", "status.json"}));

  // The parent folder does not exist, so the write fails at its create step, and the error must
  // name that step and carry the system's code.
  auto st = WriteFileAtomic((dir / "missing" / "update.json").string(), "x", 0644, "update-*.json");
  ASSERT_FALSE(st);
  ASSERT_NE(FailedWrite(st.error()), nullptr);
  EXPECT_EQ(FailedWrite(st.error())->step, WriteStep::create);
  EXPECT_TRUE(OsErrorCode(st.error()).has_value()) << st.error().Message();
}

TEST_F(FileIOWin, APlantedLinkIsReplacedOrRefusedNeverFollowed) {
  if (auto skip = plantLink(dir / "status.json", victim, false)) GTEST_SKIP() << *skip;
  ASSERT_TRUE(WriteFileAtomic((dir / "status.json").string(), "{}"));
  EXPECT_EQ(testing::ReadAll(victim), "precious");
  // The link itself was replaced by an ordinary file, which is why victim keeps its text.
  EXPECT_FALSE(GetFileAttributesW((dir / "status.json").wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(testing::ReadAll(dir / "status.json"), "{}");

  // One link could already be created above, so a failure here is a real one and no reason to
  // skip.
  ASSERT_FALSE(plantLink(dir / "tandril.log", victim, false));
  // Appending must keep the existing content, so a link in this place is refused where the atomic
  // write replaces it.
  auto f = OpenForAppend((dir / "tandril.log").string());
  ASSERT_FALSE(f);
  EXPECT_TRUE(Is(f.error(), ErrUnsafePath())) << f.error().Message();
  EXPECT_EQ(testing::ReadAll(victim), "precious");
}

TEST_F(FileIOWin, MakeDirsBelowRefusesALinkedFolder) {
  fs::create_directories(dir / "Tandril");
  if (auto skip = plantLink(dir / "Tandril" / "tenants", dir / "outside", true)) GTEST_SKIP() << *skip;
  // Following the link would create "shop" inside "outside", which the listing below would reveal.
  auto made = MakeDirsBelow((dir / "Tandril").string(), "tenants/shop");
  ASSERT_FALSE(made);
  EXPECT_TRUE(Is(made.error(), ErrUnsafePath())) << made.error().Message();
  EXPECT_EQ(names(dir / "outside"), std::vector<std::string>{"victim"});
}

TEST_F(FileIOWin, AppendingKeepsWhatIsThereAndRefusesHardLinks) {
  const std::string log = (dir / "tandril.log").string();
  auto f = OpenForAppend(log);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_TRUE(f->Write("one\n"));
  ASSERT_TRUE(f->Sync());
  ASSERT_TRUE(f->Close());
  f = OpenForAppend(log);
  ASSERT_TRUE(f);
  // Four bytes for "one\n": the newline is not expanded to two characters, and reopening does not
  // truncate.
  EXPECT_EQ(f->Size(), 4);
  ASSERT_TRUE(f->Write("two\n"));
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(testing::ReadAll(log), "one\ntwo\n");

  auto made = MakeDirsBelow(dir.string(), "tenants/shop");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(fs::is_directory(*made));
  // A missing file is a successful read with no content, not an error.
  EXPECT_EQ(ReadFileIfExists((dir / "none").string()).value(), std::nullopt);
  EXPECT_EQ(ReadFileIfExists(log).value(), "one\ntwo\n");

  // A hard link is a second name for the same file and no reparse point, so attributes do not give
  // it away, yet appending through it would change victim. This part comes last so that a skip
  // does not lose the checks above.
  if (!CreateHardLinkW((dir / "hard").wstring().c_str(), victim.wstring().c_str(), nullptr))
    GTEST_SKIP() << "cannot create a hard link here";
  auto hard = OpenForAppend((dir / "hard").string());
  ASSERT_FALSE(hard);
  EXPECT_TRUE(Is(hard.error(), ErrUnsafePath())) << hard.error().Message();
}

}  // namespace
}  // namespace tandril::platform

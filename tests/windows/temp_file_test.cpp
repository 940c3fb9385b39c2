/*
 * Checks the write-then-rename way of replacing a file: a uniquely named temporary file is created
 * in the target's folder, written, synced, closed and renamed over the old one. It also covers
 * giving the file up, removing a file that does not exist and creating one in a missing folder.
 */
#include "platform/temp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace tandril::platform {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed is the same for every test of a run, so they share this path and each must clear it
    // in TearDown.
    dir = fs::temp_directory_path() /
          ("tandril-tempfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(TempFileTest, WrittenFileReplacesTheTargetWhole) {
  const fs::path target = dir / "update.json";
  std::ofstream(target, std::ios::binary) << "old";
  auto tmp = TempFile::Create(dir.string(), "update-*.json");
  ASSERT_TRUE(tmp) << tmp.error().Message();
  const std::string name = fs::path(tmp->Path()).filename().string();
  EXPECT_TRUE(name.starts_with("update-") && name.ends_with(".json")) << name;
  ASSERT_TRUE(tmp->Write("new\r\ncontent"));
  ASSERT_TRUE(tmp->Sync());
  ASSERT_TRUE(tmp->Close());
  // Comes after Close, because Windows can refuse to rename a file that is still open.
  ASSERT_TRUE(ReplaceRename(tmp->Path(), target.string()));
  EXPECT_EQ(testing::ReadAll(target), "new\r\ncontent") << "written in binary mode, replaced although it existed";
  EXPECT_FALSE(fs::exists(tmp->Path()));
}

TEST_F(TempFileTest, DiscardRemovesAndMissingFilesAreNoError) {
  auto tmp = TempFile::Create(dir.string(), "nag-*.json");
  ASSERT_TRUE(tmp);
  ASSERT_TRUE(tmp->Write("x"));
  tmp->Discard();
  EXPECT_FALSE(fs::exists(tmp->Path()));
  EXPECT_TRUE(RemoveIfExists((dir / "never-there").string()));
  EXPECT_FALSE(TempFile::Create((dir / "no-such-folder").string(), "a-*"));
}

}  // namespace
}  // namespace tandril::platform

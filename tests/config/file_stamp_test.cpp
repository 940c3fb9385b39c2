/*
 * Checks the stamp that tells one state of a configuration file from another: a digest of its
 * bytes in hex. A missing file is a valid state with an empty stamp, while other read failures
 * come back as errors.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::config {
namespace {

using tandril::testing::TempDir;

TEST(ConfigFileStamp, DigestOfTheBytes) {
  TempDir dir;
  auto stamp = FileStamp(dir.write("a.yaml", "abc"));
  ASSERT_TRUE(stamp) << stamp.error().Message();
  // The SHA-256 of "abc", in lower-case hex.
  EXPECT_EQ(*stamp, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty file still has a digest, which keeps it apart from a missing one.
  EXPECT_EQ(FileStamp(dir.write("empty.yaml", "")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ConfigFileStamp, ChangesWithAnyByte) {
  TempDir dir;
  std::string text = "jtl:\n  appId: x\nsync:\n  batchSize: 1000\n";
  std::string base = FileStamp(dir.write("config.yaml", text)).value();
  ASSERT_EQ(base.size(), 64u);
  for (size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    // Flipping the lowest bit changes one byte and leaves the length alone, so a stamp built on
    // size would fail here.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_NE(FileStamp(dir.write("config.yaml", changed)).value(), base) << "byte " << i;
  }
  EXPECT_NE(FileStamp(dir.write("config.yaml", text + "\n")).value(), base);
  // The same bytes written again give the first stamp, so the time of writing plays no part.
  EXPECT_EQ(FileStamp(dir.write("config.yaml", text)).value(), base);
}

TEST(ConfigFileStamp, MissingFileIsEmpty) {
  TempDir dir;
  auto stamp = FileStamp(dir.file("missing.yaml"));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(*stamp, "");
}

TEST(ConfigFileStamp, OtherReadErrorsAreReturned) {
  TempDir dir;
  ASSERT_EQ(std::filesystem::create_directory(dir.file("folder")), true);
  auto stamp = FileStamp(dir.file("folder"));
  ASSERT_FALSE(stamp);
  EXPECT_TRUE(OsErrorCode(stamp.error()).has_value()) << stamp.error().Message();
}

}  // namespace
}  // namespace tandril::config

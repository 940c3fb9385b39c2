/*
 * Feeds a secret to --protect on standard input and checks that the printed text decrypts in the
 * test process while both use the same machine id, and fails to once that id changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/credentials.h"
#include "run_binary.h"
#include "support/temp_dir.h"

namespace tandril::testing {
namespace {

TEST(ProtectSwitch, PrintsTextThatUnprotectsOnThisMachineOnly) {
  tandril::testing::TempDir tmp;
  std::string idFile = tmp.file("machine-id");
  std::ofstream(idFile) << "0123456789abcdef0123456789abcdef\n";

  auto r = RunBinary({"--protect"}, {"TANDRIL_MACHINE_ID_FILE=" + idFile}, "s3cret-token\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << "the secret is never printed";
  // Drops the final line break of the output. The check for empty output above keeps size() - 1
  // from wrapping round.
  std::string text = r.out.substr(0, r.out.size() - 1);

  // The child received this variable in its own environment; decrypting happens in the test
  // process, which needs it as well.
  setenv("TANDRIL_MACHINE_ID_FILE", idFile.c_str(), 1);
  auto plain = platform::DecryptString(text);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "s3cret-token") << "the trailing line break is not part of the secret";

  // Same path with another id, which plays the part of a different machine.
  std::ofstream(idFile) << "fedcba9876543210fedcba9876543210\n";
  auto other = platform::DecryptString(text);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message().rfind("CryptUnprotectData: ", 0), 0u) << other.error().Message();
  unsetenv("TANDRIL_MACHINE_ID_FILE");

  auto empty = RunBinary({"--protect"}, {"TANDRIL_MACHINE_ID_FILE=" + idFile}, "");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_NE(empty.err.find("no secret"), std::string::npos);
}

}  // namespace
}  // namespace tandril::testing

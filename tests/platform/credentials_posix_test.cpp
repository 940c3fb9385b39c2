/*
 * These tests encrypt strings under a key tied to a machine id file and decrypt them again, with
 * the same id, another id, or none. The fixture writes two id files into a temporary folder, here_
 * and elsewhere_, which play two machines, so the real id of the host is not needed. The stored
 * form is base64 around a version byte, a nonce, the ciphertext and a tag, and several tests take
 * it apart or damage it at known offsets. Failures are told apart by message prefix: base64 decode
 * for bad text, CryptProtectData or CryptUnprotectData for the rest.
 */
#include "platform/credentials_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base64.h"
#include "platform/credentials.h"

namespace tandril::platform {
namespace {

namespace fs = std::filesystem;

// The folder name holds the process id and the test name, so tests running in parallel do not
// share id files.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tandril-cred-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The ids end in a newline, as the system's own machine id file does.
    here_ = writeId("here", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    elsewhere_ = writeId("elsewhere", "0f5c2b1d9a8e4f7b8c6d5e4f3a2b1c0d\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string writeId(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    std::ofstream(p) << content;
    return p.string();
  }

  fs::path dir_;
  std::string here_, elsewhere_;
};

TEST_F(Credentials, RoundTrip) {
  // The samples cover one byte, multibyte UTF-8, a long text and an embedded NUL. The last needs
  // its length of 10 given, because a std::string built from the bare literal would stop after
  // "nul".
  for (std::string plain : {std::string("k"), std::string("jtl-api-key-0123456789"), std::string("ümlaut € ✓"),
                            std::string(5000, 'x'), std::string("nul\0inside", 10)}) {
    auto enc = EncryptStringWithMachineID(plain, here_);
    ASSERT_TRUE(enc) << enc.error().Message();
    EXPECT_NE(*enc, plain);
    EXPECT_TRUE(Base64Decode(*enc)) << "stored form is standard base64";
    auto dec = DecryptStringWithMachineID(*enc, here_);
    ASSERT_TRUE(dec) << dec.error().Message();
    EXPECT_EQ(*dec, plain);
  }
}

TEST_F(Credentials, FreshNonceEveryTime) {
  auto a = EncryptStringWithMachineID("same secret", here_);
  auto b = EncryptStringWithMachineID("same secret", here_);
  ASSERT_TRUE(a && b);
  // Equal texts must not give equal stored forms, or a reader could see that two secrets match.
  // The fresh nonce brings this about.
  EXPECT_NE(*a, *b);
  auto rawA = Base64Decode(*a), rawB = Base64Decode(*b);
  ASSERT_TRUE(rawA && rawB);
  // version | nonce(12) | ciphertext | tag(16)
  ASSERT_EQ(rawA->size(), 1 + 12 + 11 + 16u);
  EXPECT_EQ((*rawA)[0], '\x01');
  // The nonce starts right after the version byte. The size above adds up to 40, with 11 for "same
  // secret": the ciphertext is as long as the text, without padding.
  EXPECT_NE(rawA->substr(1, 12), rawB->substr(1, 12));
}

TEST_F(Credentials, WhitespaceAroundTheMachineIdDoesNotMatter) {
  // Blanks in front, a carriage return and extra newlines are all trimmed before the key is
  // derived. Otherwise an edited id file would lock out everything stored earlier.
  auto padded = writeId("padded", "  3d1219c7c4c5404aaa1f6d2a48adfda4 \r\n\n");
  auto enc = EncryptStringWithMachineID("secret", here_);
  ASSERT_TRUE(enc);
  auto dec = DecryptStringWithMachineID(*enc, padded);
  ASSERT_TRUE(dec) << dec.error().Message();
  EXPECT_EQ(*dec, "secret");
}

TEST_F(Credentials, AnotherMachineCannotUnprotect) {
  auto enc = EncryptStringWithMachineID("secret", here_);
  ASSERT_TRUE(enc);
  auto dec = DecryptStringWithMachineID(*enc, elsewhere_);
  ASSERT_FALSE(dec);
  EXPECT_EQ(dec.error().Message(), "CryptUnprotectData: the data was protected on another machine or has been altered");
  // Callers can test for this cause by the error's identity and need not compare the message text.
  EXPECT_TRUE(Is(dec.error(), ErrProtectedElsewhere()));
}

TEST_F(Credentials, AlteredDataFails) {
  auto enc = EncryptStringWithMachineID("secret value", here_);
  ASSERT_TRUE(enc);
  auto raw = *Base64Decode(*enc);
  // Every part of the blob is covered: nonce, ciphertext, tag, and the version byte.
  struct Case {
    const char* what;
    // For the 12 byte text the blob has 41 bytes: version at 0, nonce at 1 to 12, ciphertext at 13
    // to 24, tag at 25 to 40. So 3, 14 and 40 each fall into the part they are named after.
    size_t pos;
  } cases[] = {{"nonce", 3}, {"ciphertext", 14}, {"tag", raw.size() - 1}};
  for (const auto& c : cases) {
    std::string bad = raw;
    // A single flipped bit is enough. Decryption must fail as a whole and not return a slightly
    // wrong text.
    bad[c.pos] ^= 0x01;
    auto dec = DecryptStringWithMachineID(Base64Encode(bad), here_);
    ASSERT_FALSE(dec) << c.what;
    EXPECT_TRUE(Is(dec.error(), ErrProtectedElsewhere())) << c.what;
    EXPECT_TRUE(dec.error().Message().starts_with("CryptUnprotectData: ")) << c.what;
  }
  std::string otherVersion = raw;
  // An unknown version gets a message of its own with the number in it, so data in another format
  // is not mistaken for data from another machine.
  otherVersion[0] = 2;
  auto dec = DecryptStringWithMachineID(Base64Encode(otherVersion), here_);
  ASSERT_FALSE(dec);
  EXPECT_EQ(dec.error().Message(), "CryptUnprotectData: unknown protection format 2");

  // Cut short anywhere, including below the fixed overhead.
  for (size_t len : {size_t{1}, size_t{12}, size_t{29}, raw.size() - 1}) {
    auto cut = DecryptStringWithMachineID(Base64Encode(raw.substr(0, len)), here_);
    ASSERT_FALSE(cut) << len;
    EXPECT_TRUE(cut.error().Message().starts_with("CryptUnprotectData: ")) << cut.error().Message();
  }
}

TEST_F(Credentials, EmptyMeansAbsentBothWays) {
  // No machine id is needed for the empty text: nothing is protected.
  std::string missing = (dir_ / "no-such-id").string();
  // The id file does not exist, so success here shows that the empty text is handled before the
  // file is read.
  auto enc = EncryptStringWithMachineID("", missing);
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, "");
  auto dec = DecryptStringWithMachineID("", missing);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, "");
  EXPECT_EQ(EncryptString("").value(), "");
  EXPECT_EQ(DecryptString("").value(), "");
}

TEST_F(Credentials, NotBase64) {
  // In order: characters outside the alphabet, a length that is not a multiple of four, padding in
  // the middle, and a line break inside.
  for (const char* text : {"not base64!", "abc", "QUJD=A==", "ab\ncd=="}) {
    auto dec = DecryptStringWithMachineID(text, here_);
    ASSERT_FALSE(dec) << text;
    EXPECT_TRUE(dec.error().Message().starts_with("base64 decode: ")) << dec.error().Message();
  }
}

TEST_F(Credentials, MissingOrEmptyMachineIdIsAnError) {
  std::string missing = (dir_ / "no-such-id").string();
  auto enc = EncryptStringWithMachineID("secret", missing);
  ASSERT_FALSE(enc);
  EXPECT_TRUE(enc.error().Message().starts_with("CryptProtectData: read machine id ")) << enc.error().Message();
  // The system's error code survives the wrapping, so a caller can tell a missing file from an
  // unreadable one.
  EXPECT_EQ(OsErrorCode(enc.error()), ENOENT);

  // Only whitespace is left, which counts as empty after trimming. Accepting it would give
  // machines with a blank id file the same key.
  auto empty = writeId("empty", " \n");
  enc = EncryptStringWithMachineID("secret", empty);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().Message(), "CryptProtectData: read machine id " + empty + ": the file is empty");

  // A valid blob is needed here, so that decoding passes and the missing id file is what fails.
  auto good = EncryptStringWithMachineID("secret", here_);
  ASSERT_TRUE(good);
  auto dec = DecryptStringWithMachineID(*good, missing);
  ASSERT_FALSE(dec);
  EXPECT_TRUE(dec.error().Message().starts_with("CryptUnprotectData: read machine id ")) << dec.error().Message();
}

TEST_F(Credentials, DefaultFunctionsHonourTheMachineIdVariable) {
  ASSERT_EQ(::setenv("TANDRIL_MACHINE_ID_FILE", here_.c_str(), 1), 0);
  auto enc = EncryptString("token");
  ASSERT_TRUE(enc) << enc.error().Message();
  auto same = DecryptStringWithMachineID(*enc, here_);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "token");

  // The variable is read on each call, so the change takes effect at once within the same process.
  ASSERT_EQ(::setenv("TANDRIL_MACHINE_ID_FILE", elsewhere_.c_str(), 1), 0);
  auto dec = DecryptString(*enc);
  ::unsetenv("TANDRIL_MACHINE_ID_FILE");
  ASSERT_FALSE(dec);
  EXPECT_TRUE(Is(dec.error(), ErrProtectedElsewhere()));
}

}  // namespace
}  // namespace tandril::platform

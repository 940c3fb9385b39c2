/*
 * These tests compare the Digest class and its one-call form DigestHex with known SHA-1 and
 * SHA-256 results. A Digest is fed by any number of Update calls and read once with Finish, whose
 * raw bytes HexLower turns into text. Besides plain inputs, the tests cover input in pieces and
 * several digests open at once.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"

namespace tandril::platform {
namespace {

struct vector {
  DigestKind kind;
  std::string input;
  const char* hex;
};

// The published test vectors (FIPS 180), on every system's implementation.
TEST(Digest, KnownVectors) {
  // A long input passes through many blocks, unlike the empty one and "abc", which fit into one.
  const std::string million(1000000, 'a');
  const vector cases[] = {
      {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {DigestKind::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DigestHex(c.kind, c.input), c.hex) << c.input.size() << " bytes";
  }
}

TEST(Digest, PiecesGiveTheDigestOfTheWhole) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Digest d(DigestKind::Sha256);
  // The 56 characters go in as eight pieces of seven. Padding and length no longer fit into the
  // same 64 byte block, so Finish has to process a second one.
  for (size_t i = 0; i < text.size(); i += 7) d.Update(std::string_view(text).substr(i, 7));
  // An empty piece must leave the digest unchanged.
  d.Update("");
  EXPECT_EQ(HexLower(d.Finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Digests open at the same time on one thread must not share their state.
TEST(Digest, NestedDigestsStaySeparate) {
  Digest outer(DigestKind::Sha256);
  outer.Update("a");
  {
    Digest inner(DigestKind::Sha1);
    inner.Update("abc");
    // Feeding outer while inner is unfinished would mix the two inputs if they shared a buffer.
    outer.Update("b");
    EXPECT_EQ(HexLower(inner.Finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  }
  // Opened after inner is gone and while outer still waits for its last byte, so state taken over
  // from either would show in the results.
  Digest after(DigestKind::Sha256);
  after.Update("");
  outer.Update("c");
  EXPECT_EQ(HexLower(outer.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexLower(after.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace tandril::platform

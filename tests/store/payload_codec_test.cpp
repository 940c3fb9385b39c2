// Stored payloads: what is packed reads back byte for byte, a row of an older
// version (the text) reads as it is, and damaged bytes are an error of that row,
// never a crash or a huge allocation.
#include "store/payload_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tandril::store {
namespace {

std::string payload(int lines) {
  std::string s = R"({"id":"1001","orderNumber":"AU-1001","currency":"EUR","lineItems":[)";
  for (int i = 0; i < lines; ++i) {
    if (i > 0) s += ',';
    s += R"({"sku":"A-)" + std::to_string(i) + R"(","title":"Grüner Tee","quantity":2,"price":"19.90"})";
  }
  return s + "]}";
}

TEST(PayloadCodec, WhatIsPackedReadsBackAsItWas) {
  for (const std::string& text : {std::string(), std::string("{}"), payload(1), payload(500)}) {
    const std::string packed = PackPayload(text);
    auto back = UnpackPayload(packed);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, text);
  }
  EXPECT_LT(PackPayload(payload(500)).size(), payload(500).size() / 4) << "a long payload takes less room";
}

TEST(PayloadCodec, TheTextOfAnOlderVersionReadsAsItIs) {
  const std::string text = payload(3);
  auto back = UnpackPayload(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
}

TEST(PayloadCodec, DamagedRowsAreErrorsOfThatRow) {
  const std::string good = PackPayload(payload(20));
  ASSERT_EQ(static_cast<unsigned char>(good[0]), 1);
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x5A);
  std::string longer = good;
  longer[1] = static_cast<char>(longer[1] + 1);  // one byte more than the stream holds
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header cut short", good.substr(0, 3)},
      {"stream cut short", good.substr(0, good.size() - 4)},
      {"bytes changed", flipped},
      {"length does not match", longer},
      // A length of 4 GB in the header must not be believed before the stream is read.
      {"length of 4 GB", std::string("\x01\xff\xff\xff\xff", 5) + good.substr(5)},
      {"length of 4 GB, no stream", std::string("\x01\xff\xff\xff\xff", 5)},
  };
  for (const auto& c : cases) {
    auto back = UnpackPayload(c.bytes);
    EXPECT_FALSE(back) << c.name;
  }
}

// Threads that pack and end, as the engine's task threads do: nothing a
// thread kept for packing may outlive it in a broken state.
TEST(PayloadCodec, ThreadsThatPackAndEnd) {
  const std::string text = payload(50);
  std::vector<std::string> packed(8);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < packed.size(); ++i) {
      threads.emplace_back([&, i] {
        packed[i] = PackPayload(text);
        auto back = UnpackPayload(packed[i]);
        if (!back || *back != text) packed[i].clear();
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& p : packed) {
      auto back = UnpackPayload(p);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, text);
    }
  }
}

}  // namespace
}  // namespace tandril::store

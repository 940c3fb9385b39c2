#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>

namespace tandril::platform {
namespace {

// Texts the box cannot take are refused before any window opens (a NUL would
// cut the text short); the box itself needs a person and is not shown here.
TEST(NativeMessageBox, TextsWithANulCharacterAreRefused) {
  auto text = NativeMessageBox("Tandril", std::string("first\0second", 12), 0x40);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "winui: invalid message text: contains a NUL character");
  auto title = NativeMessageBox(std::string("Tan\0dril", 8), "text", 0x40);
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().Message(), "winui: invalid message title: contains a NUL character");
}

}  // namespace
}  // namespace tandril::platform

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>

#include "ui/message_box.h"

namespace tandril::ui {
namespace {

TEST(MessageBox, FlagsGiveIconButtonsAndDefault) {
  struct {
    unsigned flags;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton def;
  } cases[] = {
      {mb::IconInformation, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
      {mb::IconError, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
      // The confirmation of the system: Yes/No, warning, "No" as the default.
      {0x134, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
      {mb::YesNo | mb::IconQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
      {mb::OkCancel | mb::DefButton2, QMessageBox::NoIcon, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel},
      {mb::YesNoCancel | mb::DefButton3, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Cancel},
  };
  for (const auto& c : cases) {
    auto b = NewMessageBox("Title", "Text", c.flags);
    EXPECT_EQ(b->icon(), c.icon) << c.flags;
    EXPECT_EQ(b->standardButtons(), c.buttons) << c.flags;
    EXPECT_EQ(b->defaultButton(), b->button(c.def)) << c.flags;
    EXPECT_EQ(b->windowTitle(), QStringLiteral("Title"));
    EXPECT_EQ(b->text(), QStringLiteral("Text"));
  }
}

// Tests answer through the runner; nothing modal ever waits for a person.
TEST(MessageBox, AnswersAreTheWindowsButtonNumbers) {
  auto press = [](QMessageBox::StandardButton sb) { return [sb](QMessageBox& b) { b.button(sb)->click(); }; };
  EXPECT_EQ(ShowBox("Reset", "Really?", 0x134, press(QMessageBox::Yes)), mb::IdYes);
  EXPECT_EQ(ShowBox("Reset", "Really?", 0x134, press(QMessageBox::No)), mb::IdNo);
  EXPECT_EQ(ShowBox("Done", "It worked.", mb::IconInformation, press(QMessageBox::Ok)), mb::IdOk);
  EXPECT_EQ(ShowBox("Retry", "Again?", mb::RetryCancel, press(QMessageBox::Retry)), mb::IdRetry);
  // Closed without an answer.
  EXPECT_EQ(ShowBox("Reset", "Really?", 0x134, [](QMessageBox&) {}), 0);
}

TEST(MessageBox, TextIsShownAsWritten) {
  auto b = NewMessageBox("T", "<b>not bold</b>\n\nsecond paragraph", mb::IconError);
  EXPECT_EQ(b->textFormat(), Qt::PlainText);
}

TEST(MessageBox, WithoutADisplayTheTextGoesToStandardErrorAndTheAnswerIsZero) {
  ASSERT_FALSE(HasDisplay());  // the offscreen platform shows nobody anything
  ::testing::internal::CaptureStderr();
  int answer = box("Restart failed", "The Tandril service could not be restarted:\n\nboom", 0x134);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, 0);
  EXPECT_NE(err.find("[Restart failed]\nThe Tandril service could not be restarted:\n\nboom"), std::string::npos)
      << err;
}

TEST(MessageBox, PlatformInterfaceOverTheBoxes) {
  std::vector<std::string> seen;
  DesktopMessageBoxes yes([&seen](QMessageBox& b) {
    seen.push_back(b.windowTitle().toStdString());
    b.button(b.standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok)->click();
  });
  EXPECT_TRUE(yes.AskYesNo("Factory reset", "Wipe everything?"));
  yes.Show(platform::MessageIcon::Information, "Service restarted", "The Tandril service was restarted.");
  EXPECT_EQ(seen, (std::vector<std::string>{"Factory reset", "Service restarted"}));
  DesktopMessageBoxes closes([](QMessageBox&) {});
  EXPECT_FALSE(closes.AskYesNo("Factory reset", "Wipe everything?"));
}

}  // namespace
}  // namespace tandril::ui

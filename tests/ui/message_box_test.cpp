/*
 * Checks the message boxes at three levels: the Qt box built from a flags word, the text fallback
 * for a process without a display, and the platform functions through which a question is asked
 * and which can be redirected. The Qt boxes are built but not shown; clicking a button, or none,
 * is enough to read an answer back. The other tests swap global state (the buffer behind std::cin,
 * the installed shower), so they undo it before their local objects die.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <iostream>
#include <optional>
#include <sstream>

#include "ui/widgets/message_box.h"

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
    // Both sides are pointers into the same box. button() returns null for a button the box lacks,
    // so the check of the button set above keeps null against null from passing unnoticed.
    EXPECT_EQ(b->defaultButton(), b->button(c.def)) << c.flags;
    EXPECT_EQ(b->windowTitle(), QStringLiteral("Title"));
    EXPECT_EQ(b->text(), QStringLiteral("Text"));
  }
}

TEST(MessageBox, AnswersAreTheWindowsButtonNumbers) {
  // The button passed must be one that the flags produce: button() returns null for others and the
  // click would go through it. With nullopt the box stays untouched, like one that was closed.
  auto pressed = [](unsigned flags, std::optional<QMessageBox::StandardButton> sb) {
    auto b = NewMessageBox("Title", "Text", flags);
    if (sb) b->button(*sb)->click();
    return AnswerOf(*b);
  };
  EXPECT_EQ(pressed(0x134, QMessageBox::Yes), mb::IdYes);
  EXPECT_EQ(pressed(0x134, QMessageBox::No), mb::IdNo);
  EXPECT_EQ(pressed(mb::IconInformation, QMessageBox::Ok), mb::IdOk);
  EXPECT_EQ(pressed(mb::RetryCancel, QMessageBox::Retry), mb::IdRetry);
  EXPECT_EQ(pressed(mb::OkCancel, QMessageBox::Cancel), mb::IdCancel);
  // Closed without an answer.
  EXPECT_EQ(pressed(0x134, std::nullopt), 0);
}

TEST(MessageBox, TextIsShownAsWritten) {
  auto b = NewMessageBox("T", "<b>not bold</b>\n\nsecond paragraph", mb::IconError);
  EXPECT_EQ(b->textFormat(), Qt::PlainText);
}

// Nobody at the terminal either (the end of the input): not confirmed.
TEST(MessageBox, WithoutADisplayTheTextGoesToStandardErrorAndTheAnswerIsZero) {
  ASSERT_FALSE(HasDisplay());  // the offscreen platform shows nobody anything
  std::istringstream noInput;
  // rdbuf() hands back the old buffer and clears the stream's state, so an end of input met
  // earlier does not leak into this test. The old buffer must return before noInput is destroyed.
  auto* stdinBuf = std::cin.rdbuf(noInput.rdbuf());
  ::testing::internal::CaptureStderr();
  int answer = DesktopMessageBox("Restart failed", "The Tandril service could not be restarted:\n\nboom", 0x134);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::cin.rdbuf(stdinBuf);
  EXPECT_EQ(answer, 0);
  EXPECT_NE(err.find("[Restart failed]\nThe Tandril service could not be restarted:\n\nboom"), std::string::npos)
      << err;
}

// A question without a display is answered on standard input.
TEST(MessageBox, WithoutADisplayAQuestionReadsTheTerminal) {
  // The whole line decides, trimmed and without regard to case: " YES " is Yes, "yes please" is
  // No. An empty line is a No, unlike the end of the input, which gives 0. An error box asks
  // nothing, so the waiting "y" is not taken as its answer.
  struct {
    const char* typed;
    unsigned flags;
    int answer;
  } cases[] = {
      {"y\n", 0x134, mb::IdYes},         {" YES \n", 0x134, mb::IdYes}, {"n\n", 0x134, mb::IdNo},
      {"yes please\n", 0x134, mb::IdNo}, {"\n", 0x134, mb::IdNo},       {"y\n", mb::IconError, 0},
  };
  for (const auto& c : cases) {
    std::istringstream typed(c.typed);
    auto* stdinBuf = std::cin.rdbuf(typed.rdbuf());
    ::testing::internal::CaptureStderr();
    int answer = DesktopMessageBox("Factory reset", "Continue?", c.flags);
    (void)::testing::internal::GetCapturedStderr();
    std::cin.rdbuf(stdinBuf);
    EXPECT_EQ(answer, c.answer) << c.typed;
  }
}

// Tests answer in place of a person: queued answers in order, then 0; every box
// recorded; the process's box is not asked meanwhile.
TEST(MessageBox, QueuedAnswersAnswerTheBoxesInsteadOfShowingThem) {
  std::vector<std::string> shownForReal;
  // The lambda refers to a local vector, which is why the shower is taken out again at the end of
  // the test.
  platform::SetMessageBoxShower([&](const std::string& title, const std::string&, unsigned) {
    shownForReal.push_back(title);
    return mb::IdYes;
  });
  {
    platform::MessageBoxAnswers answers;
    answers.SetNextAnswer(mb::IdNo);
    answers.SetNextAnswer(mb::IdYes);
    EXPECT_FALSE(platform::AskYesNo("Factory reset", "Wipe everything?"));
    EXPECT_TRUE(platform::AskYesNo("Factory reset", "Really?"));
    // Two answers were queued and two questions took them, so this third box gets 0.
    EXPECT_EQ(platform::ShowMessageBox("Service restarted", "Done.", mb::IconInformation), 0);
    auto boxes = answers.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].title, "Factory reset");
    EXPECT_EQ(boxes[0].text, "Wipe everything?");
    EXPECT_EQ(boxes[0].flags, 0x134u);
    EXPECT_EQ(boxes[2].flags, mb::IconInformation);
    answers.SetNextAnswer(mb::IdYes);
    answers.Clear();
    EXPECT_TRUE(answers.Boxes().empty());
    EXPECT_FALSE(platform::AskYesNo("Factory reset", "Once more?")) << "Clear drops the queued answers too";
  }
  EXPECT_TRUE(shownForReal.empty());
  // Without answers the process's box shows them.
  EXPECT_TRUE(platform::AskYesNo("Factory reset", "Wipe everything?"));
  EXPECT_EQ(shownForReal, std::vector<std::string>{"Factory reset"});
  platform::SetMessageBoxShower({});
}

}  // namespace
}  // namespace tandril::ui

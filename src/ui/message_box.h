// The message box of the desktop side: the Windows message box's flags and
// answers, shown as a themed QMessageBox with the same icon, buttons and
// default button. Without a display the text goes to standard error and the
// answer is 0, which every caller reads as "not confirmed".
#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_box.h"

namespace tandril::ui {

// Values of the Windows API, so that flags pass to MessageBoxW unchanged.
namespace mb {
inline constexpr unsigned Ok = 0x0, OkCancel = 0x1, YesNoCancel = 0x3, YesNo = 0x4, RetryCancel = 0x5;
inline constexpr unsigned IconError = 0x10, IconQuestion = 0x20, IconWarning = 0x30, IconInformation = 0x40;
inline constexpr unsigned DefButton2 = 0x100, DefButton3 = 0x200;
inline constexpr int IdOk = 1, IdCancel = 2, IdRetry = 4, IdYes = 6, IdNo = 7;
}  // namespace mb

// The box as the flags describe it, not yet shown.
std::unique_ptr<QMessageBox> NewMessageBox(const std::string& title, const std::string& text, unsigned flags);
// The answer for the button the user pressed; 0 when the box was closed without one.
int AnswerOf(const QMessageBox& box);

// Shows the box until the user answers. The real one runs it modally; tests
// hand in one that presses a button.
using BoxRunner = std::function<void(QMessageBox&)>;
void RunModal(QMessageBox& box);

// Whether windows can be shown to a person: false without a display and on
// Qt's offscreen and minimal platforms.
bool HasDisplay();

// The box on the process's application (created when there is none yet),
// shown by `run`; returns the answer.
int ShowBox(const std::string& title, const std::string& text, unsigned flags, const BoxRunner& run);
// The message box: modal, or on standard error with answer 0 without a display.
int box(const std::string& title, const std::string& text, unsigned flags);

// The same boxes behind the platform's interface, for code that takes one.
// Without a runner they are the real boxes.
class DesktopMessageBoxes final : public platform::MessageBoxes {
 public:
  explicit DesktopMessageBoxes(BoxRunner run = {}) : run_(std::move(run)) {}
  void Show(platform::MessageIcon icon, const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;

 private:
  BoxRunner run_;
};

}  // namespace tandril::ui

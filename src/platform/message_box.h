// The message box, the one way every part of Tandril talks to the user in a
// box: flags and answers are those of the Windows API. Which box appears is the
// process's choice: Windows' own (MessageBoxW) in the service and the command
// line, the themed Qt box once the desktop side has installed it, and on Linux
// without a display the text on standard error with the question answered on
// standard input. Tests queue the answers instead, and nothing is shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tandril::platform {

// Values of the Windows API, so that flags pass to MessageBoxW unchanged.
namespace mb {
inline constexpr unsigned Ok = 0x0, OkCancel = 0x1, YesNoCancel = 0x3, YesNo = 0x4, RetryCancel = 0x5;
inline constexpr unsigned IconError = 0x10, IconQuestion = 0x20, IconWarning = 0x30, IconInformation = 0x40;
inline constexpr unsigned DefButton2 = 0x100, DefButton3 = 0x200;
inline constexpr int IdOk = 1, IdCancel = 2, IdRetry = 4, IdYes = 6, IdNo = 7;
}  // namespace mb

// Shows the box and returns the button pressed (mb::Id…), 0 when it was closed
// without one or could not be shown (every caller reads 0 as "not confirmed").
int ShowMessageBox(const std::string& title, const std::string& text, unsigned flags);
// The confirmation of a destructive step: warning, Yes/No, "No" as the default;
// true only for Yes.
bool AskYesNo(const std::string& title, const std::string& text);

// The system's own box. Windows: MessageBoxW with no owner, brought to the
// front; a text or title it cannot take, or a failing call, is an error.
// Linux: the text on standard error, answer 0; a Yes/No question reads its
// answer from standard input ("y" or "yes" is Yes, any other line No, the end
// of the input 0).
Result<int> NativeMessageBox(const std::string& title, const std::string& text, unsigned flags);

// How this process shows its boxes; empty: NativeMessageBox. The desktop side
// installs the Qt box here at start.
using MessageBoxShower = std::function<int(const std::string& title, const std::string& text, unsigned flags)>;
void SetMessageBoxShower(MessageBoxShower shower);

// Tests answer the boxes instead of a person. While one of these lives no box
// is shown: each is recorded and answered with the next queued answer, 0 (closed
// without an answer) when none is left. One at a time.
class MessageBoxAnswers {
 public:
  struct Shown {
    std::string title, text;
    unsigned flags = 0;
  };

  MessageBoxAnswers();
  ~MessageBoxAnswers();
  MessageBoxAnswers(const MessageBoxAnswers&) = delete;
  MessageBoxAnswers& operator=(const MessageBoxAnswers&) = delete;

  // Queues the answer of a box still to come.
  void SetNextAnswer(int answer);
  // The boxes answered so far, oldest first.
  std::vector<Shown> Boxes() const;
  // Forgets the boxes answered and the answers still queued.
  void Clear();
};

}  // namespace tandril::platform

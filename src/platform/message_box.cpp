/*
 * Sends a box to one of three places: the answer queue while a MessageBoxAnswers lives, else the
 * installed shower, else NativeMessageBox. The functions here share one process-wide state guarded
 * by its mutex. The queue is checked first, so it overrides an installed shower.
 */
#include "platform/message_box.h"

#include <deque>
#include <mutex>

namespace tandril::platform {

namespace {

struct boxState {
  std::mutex mu;
  MessageBoxShower shower;
  bool answering = false;  // a MessageBoxAnswers lives
  std::deque<int> answers;
  std::vector<MessageBoxAnswers::Shown> shown;
};

boxState& state() {
  static boxState s;
  return s;
}

}  // namespace

int ShowMessageBox(const std::string& title, const std::string& text, unsigned flags) {
  auto& s = state();
  MessageBoxShower shower;
  {
    std::lock_guard lock(s.mu);
    if (s.answering) {
      s.shown.push_back({title, text, flags});
      // The box is already recorded here, so an unanswered one still shows in Boxes().
      if (s.answers.empty()) return 0;
      int a = s.answers.front();
      s.answers.pop_front();
      return a;
    }
    // Copied under the lock, so SetMessageBoxShower may replace the original while this copy runs.
    shower = s.shower;
  }
  // Shown without the lock: a modal box runs an event loop that may show another.
  if (shower) return shower(title, text, flags);
  auto answer = NativeMessageBox(title, text, flags);
  // 0 matches no button, so AskYesNo takes a failed box as not confirmed.
  return answer ? *answer : 0;
}

bool AskYesNo(const std::string& title, const std::string& text) {
  return ShowMessageBox(title, text, mb::YesNo | mb::IconWarning | mb::DefButton2) == mb::IdYes;
}

void SetMessageBoxShower(MessageBoxShower shower) {
  std::lock_guard lock(state().mu);
  state().shower = std::move(shower);
}

MessageBoxAnswers::MessageBoxAnswers() {
  std::lock_guard lock(state().mu);
  state().answering = true;
  state().answers.clear();
  state().shown.clear();
}

// The shower is left in place, so later boxes go to it again.
MessageBoxAnswers::~MessageBoxAnswers() {
  std::lock_guard lock(state().mu);
  state().answering = false;
  state().answers.clear();
  state().shown.clear();
}

void MessageBoxAnswers::SetNextAnswer(int answer) {
  std::lock_guard lock(state().mu);
  state().answers.push_back(answer);
}

std::vector<MessageBoxAnswers::Shown> MessageBoxAnswers::Boxes() const {
  std::lock_guard lock(state().mu);
  return state().shown;
}

void MessageBoxAnswers::Clear() {
  std::lock_guard lock(state().mu);
  state().answers.clear();
  state().shown.clear();
}

}  // namespace tandril::platform

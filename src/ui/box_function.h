// The message box as a value: windows take one, so that tests answer their
// boxes instead of a person.
#pragma once

#include <functional>
#include <string>

namespace tandril::ui {

// Shows a box (title, text, Windows flags) and returns the answer (mb::Id…, 0 for none).
using BoxFunction = std::function<int(const std::string& title, const std::string& text, unsigned flags)>;

// The real box of message_box.h.
BoxFunction SystemBox();

}  // namespace tandril::ui

// The desktop side of the entry: the window switches and the interactive start.
// A headless build has neither and says so.
#pragma once

#include <string>
#include <vector>

namespace tandril::app {

// "--gl-probe", "--settings", "--resync [tenant]", "--update-nag" (args[0]).
int runDesktopSwitch(const std::vector<std::string>& args);

// The message boxes of this process become the desktop's (Qt) boxes.
void useDesktopMessageBoxes();

// A build without the desktop side says so: "tandril: " and `text` on standard
// error, and on Windows the same in a message box.
void tellNoDesktop(const std::string& text);
// What to run instead, one line.
const char* noDesktopHint();

}  // namespace tandril::app

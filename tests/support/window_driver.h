// Driving the windows of a built tandril on an X display as a user would. A
// process started with DesktopEnv(folder) keeps a picture of its visible
// windows in that folder (src/ui/widgets/widget_map.h); the driver finds a widget
// there by its objectName, clicks or types at it with xdotool, and waits on
// what the next picture shows, never for a fixed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::testing {

// Relative to the top-left corner of the window it belongs to.
struct UiRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct UiWidget {
  std::string name, cls, text;
  UiRect rect;  // the part on screen; empty when scrolled out of view
  bool enabled = false;
  bool isDefault = false;  // the push button that Return presses
  std::optional<bool> checked;
  int length = -1;  // characters in a line edit (its text is left out when it is a password)
};

struct UiWindow {
  std::string id;  // the X window, as xdotool prints it
  std::string title, name, cls;
  UiRect rect;
  bool active = false;
  std::string focus;              // objectName of the widget with the keyboard focus
  std::vector<UiWidget> widgets;  // named widgets and every button
  std::vector<UiWidget> actions;  // a menu's items

  // By objectName, else a button by its text ("&" marks ignored); null when not shown.
  const UiWidget* Widget(std::string_view nameOrText) const;
  const UiWidget* Action(std::string_view name) const;
  const UiWidget* DefaultButton() const;
};

// The environment ("NAME=value") a built tandril on the test display gets
// besides its folders: its picture kept in folder, and time enough for the
// graphics probe of a sanitizer build on a busy machine.
std::vector<std::string> DesktopEnv(const std::filesystem::path& folder);

// How long a built tandril may take to show its first window on a busy
// machine: the graphics probe's children run first.
inline constexpr std::chrono::seconds FirstWindowLimit{120};

class WindowDriver {
 public:
  using Limit = std::chrono::milliseconds;

  // The windows of process `pid`, which was started with DesktopEnv(folder).
  WindowDriver(std::filesystem::path folder, pid_t pid);

  // The visible windows as the process last described them; none before its first picture.
  std::vector<UiWindow> Windows() const;
  // The picture as written, for the message of a failed expectation.
  std::string Picture() const;
  // The first window whose title matches the pattern (ECMAScript, whole title), once shown.
  std::optional<UiWindow> WaitForWindow(const std::string& title, Limit limit) const;
  // Waits until a picture satisfies pred.
  bool WaitUntil(const std::function<bool(const std::vector<UiWindow>&)>& pred, Limit limit) const;

  // Waits until the widget (see UiWindow::Widget) of the window is on screen
  // and, with pred, until pred holds for it.
  bool Shows(const std::string& title, const std::string& widget, Limit limit,
             const std::function<bool(const UiWidget&)>& pred = {}) const;
  // Waits until the widget is on screen and enabled, then clicks its centre
  // once. False when it never was.
  bool Click(const std::string& title, const std::string& widget, Limit limit) const;
  // The same for the item of a visible menu (by the menu's objectName).
  bool ClickAction(const std::string& menu, const std::string& action, Limit limit) const;
  // Gives the window the keyboard and waits until the process says it is
  // active with `widget` focused; false when that never happened.
  bool Focus(const std::string& title, const std::string& widget, Limit limit) const;
  // Focuses the line edit, replaces its text by typing and waits until the
  // process shows that text in it (a password field: that many characters).
  bool TypeInto(const std::string& title, const std::string& widget, const std::string& text, Limit limit) const;

  // Clicks the middle of r in window w with the mouse button (1 left, 3 right).
  void ClickAt(const UiWindow& w, const UiRect& r, int button = 1) const;

 private:
  std::filesystem::path file_;
};

// Runs xdotool with these arguments (keys and text go to whatever has the keyboard).
void Xdotool(const std::string& args);

}  // namespace tandril::testing

#include "platform/message_box.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "platform/utf16.h"

namespace tandril::platform {
namespace {

using namespace std::chrono_literals;

// Texts the box cannot take are refused before any window opens (a NUL would
// cut the text short).
TEST(NativeMessageBox, TextsWithANulCharacterAreRefused) {
  auto text = NativeMessageBox("Tandril", std::string("first\0second", 12), 0x40);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "winui: invalid message text: contains a NUL character");
  auto title = NativeMessageBox(std::string("Tan\0dril", 8), "text", 0x40);
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().Message(), "winui: invalid message title: contains a NUL character");
}

struct seenBox {
  std::wstring title, text;
  bool noIsDefault = false;
};

// Plays the person: finds the dialog Windows opened on thread `owner`, reads it
// and presses `button`. The box is Windows' own: a dialog of class #32770 whose
// text is the static control 0xFFFF. Any such dialog of that thread is closed,
// so that a box the checks do not expect never hangs the test.
seenBox answerBox(DWORD owner, int button) {
  seenBox seen;
  HWND box = nullptr;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!box && std::chrono::steady_clock::now() < until) {
    EnumThreadWindows(
        owner,
        [](HWND w, LPARAM found) {
          wchar_t cls[16] = {};
          GetClassNameW(w, cls, 16);
          if (std::wstring(cls) != L"#32770" || !IsWindowVisible(w)) return TRUE;
          *reinterpret_cast<HWND*>(found) = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (!box) std::this_thread::sleep_for(20ms);
  }
  if (!box) return seen;
  wchar_t text[512] = {};
  GetWindowTextW(box, text, 512);
  seen.title = text;
  GetDlgItemTextW(box, 0xFFFF, text, 512);
  seen.text = text;
  seen.noIsDefault = (GetWindowLongW(GetDlgItem(box, IDNO), GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
  SendMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
  return seen;
}

// Whether this Windows can open a window at all: Wine without any display
// driver cannot.
bool canOpenWindows() {
  HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (w) DestroyWindow(w);
  return w != nullptr;
}

// The desktop side of Windows keeps Windows' own box (MessageBoxW) for every
// box of the process, where Linux puts the themed Qt box in its place: the
// confirmation arrives as a real dialog with "No" as the default, and the
// button pressed is the answer.
TEST(NativeMessageBox, TheDesktopsBoxesAreWindowsOwn) {
  if (!canOpenWindows()) GTEST_SKIP() << "no window can be opened here (Wine without a display driver)";
  app::useDesktopMessageBoxes();
  const std::string title = "Tandril";
  const std::string text = "Alle Bestellungen erneut übertragen?\n\nDas dauert eine Weile.";
  for (int button : {IDYES, IDNO}) {
    seenBox seen;
    std::thread person([&, owner = GetCurrentThreadId()] { seen = answerBox(owner, button); });
    const bool yes = AskYesNo(title, text);
    person.join();
    ASSERT_FALSE(seen.text.empty()) << "no Windows dialog appeared";
    EXPECT_EQ(seen.title, *Utf8ToUtf16(title));
    EXPECT_EQ(seen.text, *Utf8ToUtf16(text));
    EXPECT_TRUE(seen.noIsDefault) << "a confirmation must default to No";
    EXPECT_EQ(yes, button == IDYES);
  }
}

}  // namespace
}  // namespace tandril::platform

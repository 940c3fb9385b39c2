// The Windows entry: the arguments arrive as UTF-16 and are passed on as UTF-8,
// so that paths and tenant ids outside the ANSI code page survive.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/modes.h"
#include "platform/utf16.h"

namespace {

// With the desktop side tandril.exe is a windows program: started from the
// menu or at sign-in it opens no console window. Windows then gives it no
// standard streams when it is started from a console (cmd.exe, PowerShell), so
// the one-shot switches write to the console of the program that started it. A
// caller that handed over streams of its own (a pipe, a file, the service
// manager's) keeps them.
void useParentConsole() {
  const bool out = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
  const bool err = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
  if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  useParentConsole();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    auto arg = tandril::platform::Utf16ToUtf8(argv[i]);
    if (!arg) {
      std::fprintf(stderr, "tandril: argument %d is not valid UTF-16: %s\n", i, arg.error().Message().c_str());
      return 1;
    }
    args.push_back(*arg);
  }
  return tandril::app::Main(args);
}

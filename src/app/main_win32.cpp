// The Windows entry: the arguments arrive as UTF-16 and are passed on as UTF-8,
// so that paths and tenant ids outside the ANSI code page survive.
#include <cstdio>
#include <string>
#include <vector>

#include "app/modes.h"
#include "platform/utf16.h"

int wmain(int argc, wchar_t** argv) {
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

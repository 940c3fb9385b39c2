/*
 * Puts the no-desktop message on standard error unchanged, so callers supply the final newline
 * themselves.
 */
#include <cstdio>

#include "app/desktop.h"

namespace tandril::app {

void tellNoDesktop(const std::string& text) { std::fprintf(stderr, "tandril: %s", text.c_str()); }

const char* noDesktopHint() { return "Run \"tandril --service\" to run the sync service, or \"tandril --version\".\n"; }

}  // namespace tandril::app

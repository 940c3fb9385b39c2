#include <cstdio>

#include "app/modes.h"

namespace tandril::app {

int runStatus() {
  std::fprintf(stderr, "tandril: --status is not available in this build yet\n");
  return 1;
}

}  // namespace tandril::app

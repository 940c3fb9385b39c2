// Command files, written into a tenant folder by any member of the desktop
// group: a command that reads back is written again as the same command.
#include <cstdlib>

#include "datadir/commands.h"
#include "fuzz_input.h"

using namespace tandril::datadir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = tandril::fuzz::Text(data, size);
  (void)isValidJSON(text);
  auto cmd = ParseCommand(text);
  if (!cmd) return 0;
  auto again = ParseCommand(MarshalCommand(*cmd));
  if (!again || !(*again == *cmd)) std::abort();
  return 0;
}

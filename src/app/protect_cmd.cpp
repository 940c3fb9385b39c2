#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "app/modes.h"
#include "platform/credentials.h"

namespace tandril::app {

// Reads a secret from standard input and prints its protected text, for writing
// config.yaml by hand on a headless server. The secret never appears in the
// arguments, where other users could see it.
int runProtect() {
  std::string secret((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) {
    std::fprintf(stderr, "tandril --protect: no secret on standard input\n");
    return 1;
  }
  auto prot = platform::EncryptString(secret);
  if (!prot) {
    std::fprintf(stderr, "protect failed: %s\n", prot.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", prot->c_str());
  return 0;
}

}  // namespace tandril::app

/*
 * Hands the arguments, without the program name, to Main unchanged.
 */
#include <string>
#include <vector>

#include "app/modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tandril::app::Main(args);
}

// The probe child as the executable runs it: "--gl-probe" opens the OpenGL
// window. Lets the probe tests run real children without the whole program.
#include <cstring>

#include "ui/startup/gl_probe.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--gl-probe") != 0) return 2;
  return tandril::ui::runGLProbe();
}

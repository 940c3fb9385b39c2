// How settings texts are written into YAML files.
#pragma once

#include <string>

namespace tandril::config {

// Whether a YAML reader would take the text for something other than text (a
// number, a flag, null, a time): such text is written quoted.
bool LooksTyped(const std::string& s);

}  // namespace tandril::config

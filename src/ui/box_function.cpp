/*
 * Supplies the real message box as a value, forwarding its arguments unchanged.
 */
#include "ui/box_function.h"

#include "ui/message_box.h"

namespace tandril::ui {

BoxFunction SystemBox() {
  return [](const std::string& t, const std::string& x, unsigned f) { return box(t, x, f); };
}

}  // namespace tandril::ui

/*
 * Maps an icon mode to fixed lowercase text; the returned pointers are string literals, so callers
 * never free them.
 */
#include "ui/tray/icon_mode.h"

namespace tandril::ui {

const char* IconModeText(IconMode m) {
  switch (m) {
    case IconMode::Idle:
      return "idle";
    case IconMode::Syncing:
      return "syncing";
    case IconMode::Update:
      return "update";
    case IconMode::Degraded:
      return "degraded";
  }
  return "unknown";
}

}  // namespace tandril::ui

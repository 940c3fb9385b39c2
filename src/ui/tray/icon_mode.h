// What the tray icon shows.
#pragma once

namespace tandril::ui {

enum class IconMode { Idle = 0, Syncing = 1, Update = 2, Degraded = 3 };

// "idle", "syncing", "update", "degraded"; "unknown" for a value outside the four.
const char* IconModeText(IconMode m);

}  // namespace tandril::ui

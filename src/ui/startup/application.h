// The process's one QApplication, themed, with the brand mark as window icon.
#pragma once

#include <optional>

#include "ui/widgets/theme.h"

class QApplication;

namespace tandril::ui {

// Creates the application on first use (and installs the theme); later calls
// return the same one. It lives until the process ends.
QApplication& EnsureApplication(std::optional<Variant> variant = std::nullopt);

}  // namespace tandril::ui

// The importance of a label or button, which the theme's style sheet colours.
#pragma once

class QWidget;

namespace tandril::ui {

enum class Importance { Medium, High, Low, Danger, Warning, Success };

// "medium", "high", "low", "danger", "warning", "success".
const char* ImportanceName(Importance i);
// Sets the widget's "importance" property and restyles it.
void SetImportance(QWidget* w, Importance i);

}  // namespace tandril::ui

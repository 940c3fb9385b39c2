// A date entry with a "Choose…" button that opens a month calendar.
#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace tandril::ui {

struct DatePicker {
  QWidget* widget;  // the entry and its button, to be placed in a form
  QLineEdit* entry;
};

// The dialog "Choose a date" (object name "chooseDateDialog") opens at the
// entry's date when the entry holds one, else at today; picking a day writes
// it as DD.MM.YYYY and closes the dialog. Typed dates are accepted as they are.
DatePicker NewDatePicker(QWidget* parent, const QString& placeholder);

}  // namespace tandril::ui

// Builders the windows share: status lines, wrapping labels, form rows with a
// hint line, cards, selects with a placeholder, entries that validate as the
// user types.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "ui/widgets/importance.h"
#include "ui/widgets/validators.h"

class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace tandril::ui {

// Sets importance and text; hides the label while the text is empty.
void SetStatus(QLabel* label, const QString& text, Importance importance);

// A label whose text wraps at word boundaries.
QLabel* NewWrappingLabel(const QString& text, QWidget* parent = nullptr);

// A row of a form: the label, and the widget with a small hint line under it.
// Returns the hint line (hidden while the hint is empty).
QLabel* AddFormRow(QFormLayout* form, const QString& label, QWidget* widget, const QString& hint);

// Gives the row labels of every form below `root` the width of the widest, so
// that the fields of several cards start at the same place.
void AlignFormLabels(QWidget* root);

// A card: a titled, framed group of widgets.
QGroupBox* NewCard(const QString& title, QWidget* parent = nullptr);

// A select with the given options and nothing chosen, showing the placeholder.
QComboBox* NewSelect(const QStringList& options, const QString& placeholder, QWidget* parent = nullptr);

// Checks the entry on every edit: a failing check marks the entry and puts its
// message in the hint line (in place of the hint, which comes back once the
// text passes). The check runs once at once when the entry already holds text.
void AttachValidator(QLineEdit* entry, Validator validator, QLabel* hintLine);
// The entry's current check result (always passes without a validator).
Status ValidateEntry(QLineEdit* entry);

QString Q(const std::string& s);
std::string S(const QString& s);

}  // namespace tandril::ui

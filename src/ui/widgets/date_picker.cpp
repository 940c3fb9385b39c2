/*
 * Builds a form row of a text entry and a button, and on each click opens a new dialog with a
 * month calendar. The two sides meet only in the entry: its text decides which month is shown
 * first, and the chosen day is written back as text. Nothing is validated here, so whoever reads
 * the entry has to parse it.
 */
#include "ui/widgets/date_picker.h"

#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/german_date.h"
#include "ui/widgets/month_calendar.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/widgets.h"

namespace tandril::ui {

namespace {

MonthPage startPage(const QLineEdit* entry) {
  // Text that is no date is not an error here, it falls through to the current month. The ISO form
  // has fixed positions: "2024-03-01" gives year 2024 and, from offset 5, month 3.
  if (auto iso = ParseGermanDate(S(entry->text()))) {
    int y = std::stoi(iso->substr(0, 4)), m = std::stoi(iso->substr(5, 2));
    return MonthPage(y, m);
  }
  QDate today = QDate::currentDate();
  return MonthPage(today.year(), today.month());
}

void openDialog(QWidget* owner, QLineEdit* entry) {
  auto* dialog = new QDialog(owner);
  dialog->setObjectName(QStringLiteral("chooseDateDialog"));
  dialog->setWindowTitle(QStringLiteral("Choose a date"));
  // Every click makes a new dialog, so without this the closed ones would pile up under their
  // owner.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* v = new QVBoxLayout(dialog);
  int inner = Theme::Size("innerPadding");
  v->setContentsMargins(inner * 2, inner * 2, inner * 2, inner * 2);
  v->setSpacing(inner * 2);
  auto* calendar = new MonthCalendar(startPage(entry), [dialog, entry](const Time& day) {
    entry->setText(Q(FormatOptionalGermanDate(day)));
    dialog->accept();
  });
  calendar->setObjectName(QStringLiteral("monthCalendar"));
  v->addWidget(calendar);
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("chooseDateCancel"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  v->addWidget(buttons);
  // Window-modal and not blocking: the caller's event loop runs on.
  dialog->open();
}

}  // namespace

DatePicker NewDatePicker(QWidget* parent, const QString& placeholder) {
  auto* box = new QWidget(parent);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(Theme::Size("padding") * 2);
  auto* entry = new QLineEdit;
  entry->setPlaceholderText(placeholder);
  entry->setObjectName(QStringLiteral("dateEntry"));
  auto* choose = new QPushButton(QStringLiteral("Choose…"));
  choose->setObjectName(QStringLiteral("chooseDate"));
  h->addWidget(entry, 1);
  h->addWidget(choose);
  // The window is looked up at the click because the box may be placed in its form only later.
  // With the box as context, the connection ends with it.
  QObject::connect(choose, &QPushButton::clicked, box, [box, entry] { openDialog(box->window(), entry); });
  return {box, entry};
}

}  // namespace tandril::ui

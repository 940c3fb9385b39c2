/*
 * Shows one month as a grid of day buttons and reports the day that is clicked. The arrows change
 * the page and then rebuild the grid from it, so the page is the single source of what is on
 * screen. A click on a day combines its number with that page and hands local midnight to the
 * callback; the calendar itself keeps no selection.
 */
#include "ui/widgets/month_calendar.h"

#include <fmt/format.h>

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/german_date.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/widgets.h"

namespace tandril::ui {

// Relies on the month being 1 to 12, which the constructor does not check.
std::string MonthPage::Heading() const { return fmt::format("{} {}", GermanMonths[month_ - 1], year_); }

void MonthPage::Back() {
  // From January 2024 the month drops to 0 and wraps to December 2023.
  if (--month_ < 1) month_ = 12, --year_;
}

void MonthPage::Forward() {
  if (++month_ > 12) month_ = 1, ++year_;
}

MonthCalendar::MonthCalendar(MonthPage page, std::function<void(const Time&)> picked, QWidget* parent)
    : QWidget(parent), page_(page), picked_(std::move(picked)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(Theme::Size("innerPadding"));

  auto* top = new QHBoxLayout;
  auto* back = new QPushButton(Theme::Icon("arrowBack"), QString());
  back->setObjectName(QStringLiteral("monthBack"));
  back->setToolTip(QStringLiteral("Previous month"));
  auto* forward = new QPushButton(Theme::Icon("arrowForward"), QString());
  forward->setObjectName(QStringLiteral("monthForward"));
  forward->setToolTip(QStringLiteral("Next month"));
  heading_ = new QLabel;
  heading_->setObjectName(QStringLiteral("monthHeading"));
  heading_->setAlignment(Qt::AlignCenter);
  heading_->setProperty("heading", true);
  top->addWidget(back);
  top->addWidget(heading_, 1);
  top->addWidget(forward);
  outer->addLayout(top);

  // The grid sits in a widget of its own, so a rebuild leaves the arrows and the heading alone.
  auto* gridHolder = new QWidget;
  grid_ = new QGridLayout(gridHolder);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(Theme::Size("padding"));
  grid_->setVerticalSpacing(Theme::Size("padding"));
  outer->addWidget(gridHolder);

  connect(back, &QPushButton::clicked, this, [this] {
    page_.Back();
    rebuild();
  });
  connect(forward, &QPushButton::clicked, this, [this] {
    page_.Forward();
    rebuild();
  });
  // Has to come last, since it uses the heading and the grid created above.
  rebuild();
}

void MonthCalendar::rebuild() {
  heading_->setText(Q(page_.Heading()));
  // A layout item does not own its widget, so both are deleted. This runs from the arrows' click
  // handlers, which is possible because the arrows are outside this grid and don't get deleted
  // during their own signal.
  while (QLayoutItem* item = grid_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (int col = 0; col < 7; ++col) {
    auto* head = new QLabel(QString::fromUtf8(GermanWeekdays[col]));
    head->setProperty("weekday", true);
    head->setAlignment(Qt::AlignCenter);
    grid_->addWidget(head, 0, col);
  }
  // Read again on each rebuild, so the mark for today follows a change of date once the page is
  // turned.
  QDate today = QDate::currentDate();
  std::vector<int> cells = MonthGrid(page_.Year(), page_.Month());
  for (size_t i = 0; i < cells.size(); ++i) {
    // Row 0 holds the weekday heads. In March 2024 the 1st is cell 4, so row 1, column 4 (Friday);
    // the 31st is cell 34, so row 5, column 6 (Sunday).
    int row = 1 + static_cast<int>(i / 7), col = static_cast<int>(i % 7);
    if (cells[i] == 0) {
      grid_->addWidget(new QWidget, row, col);  // an empty cell before the first
      continue;
    }
    int day = cells[i];
    auto* b = new QPushButton(QString::number(day));
    b->setObjectName(QStringLiteral("day%1").arg(day));
    b->setProperty("day", true);
    b->setProperty("today", today == QDate(page_.Year(), page_.Month(), day));
    // Day buttons are reached by Tab, while a mouse click does not move the focus to them.
    b->setFocusPolicy(Qt::TabFocus);
    // Only the day is captured. The page is read at the click and still matches, because every
    // page change replaces these buttons.
    connect(b, &QPushButton::clicked, this, [this, day] { picked_(LocalMidnight(page_.Year(), page_.Month(), day)); });
    grid_->addWidget(b, row, col);
  }
}

}  // namespace tandril::ui

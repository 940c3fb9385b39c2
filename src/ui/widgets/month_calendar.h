// The month calendar of the date picker: a German heading between a back and a
// forward arrow, and a Monday-first grid of day buttons.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "core/time.h"

class QGridLayout;
class QLabel;

namespace tandril::ui {

// Which month the calendar shows; moving past December or January changes the year.
class MonthPage {
 public:
  MonthPage(int year, int month) : year_(year), month_(month) {}
  int Year() const { return year_; }
  int Month() const { return month_; }
  // "März 2024".
  std::string Heading() const;
  void Back();
  void Forward();

 private:
  int year_, month_;
};

class MonthCalendar : public QWidget {
 public:
  // `picked` gets the chosen day at midnight local time.
  MonthCalendar(MonthPage page, std::function<void(const Time&)> picked, QWidget* parent = nullptr);
  const MonthPage& Page() const { return page_; }

 private:
  void rebuild();

  MonthPage page_;
  std::function<void(const Time&)> picked_;
  QLabel* heading_;
  QGridLayout* grid_;
};

}  // namespace tandril::ui

/*
 * Drives the date picker as a user would: a date is typed into the entry, the button opens a
 * dialog, and clicks inside it change the month, pick a day or cancel. The fixture owns the
 * window, and its helpers find the widgets by object name, so renaming one in the picker breaks
 * these tests. Headings show German month names, while the picked date comes back into the entry
 * as text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "ui/widgets/date_picker.h"
#include "ui/widgets/german_date.h"

namespace tandril::ui {
namespace {

class DatePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picker_ = NewDatePicker(&window_, QStringLiteral("DD.MM.YYYY"));
    window_.show();
  }

  QDialog* open() {
    // The click is delivered synchronously, so the dialog must open without blocking; a modal loop
    // would keep the lookup below from running until the dialog closed. The lookup searches the
    // children of window_, so the dialog must be parented there. A null result is left for the
    // caller to assert.
    QTest::mouseClick(window_.findChild<QPushButton*>(QStringLiteral("chooseDate")), Qt::LeftButton);
    auto* d = window_.findChild<QDialog*>(QStringLiteral("chooseDateDialog"));
    if (d) {
      EXPECT_EQ(d->windowTitle(), QStringLiteral("Choose a date"));
    }
    return d;
  }
  static QString heading(QDialog* d) { return d->findChild<QLabel*>(QStringLiteral("monthHeading"))->text(); }
  static void click(QDialog* d, const char* name) {
    QTest::mouseClick(d->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
  }

  QWidget window_;
  DatePicker picker_{};
};

TEST_F(DatePickerTest, OpensAtTheEntrysDateAndPicksAcrossTheYear) {
  EXPECT_EQ(picker_.entry->placeholderText(), QStringLiteral("DD.MM.YYYY"));
  picker_.entry->setText(QStringLiteral("15.12.2023"));
  QDialog* d = open();
  ASSERT_TRUE(d);
  EXPECT_EQ(heading(d), QStringLiteral("Dezember 2023"));
  click(d, "monthForward");
  EXPECT_EQ(heading(d), QStringLiteral("Januar 2024"));
  click(d, "day5");
  // The day button carries no leading zero, but the entry gets the padded form: day5 in January
  // 2024 gives 05.01.2024.
  EXPECT_EQ(picker_.entry->text(), QStringLiteral("05.01.2024"));
  EXPECT_FALSE(d->isVisible());
}

TEST_F(DatePickerTest, BackArrowCrossesIntoThePreviousYear) {
  picker_.entry->setText(QStringLiteral("3.1.2024"));  // the short form counts too
  QDialog* d = open();
  ASSERT_TRUE(d);
  EXPECT_EQ(heading(d), QStringLiteral("Januar 2024"));
  click(d, "monthBack");
  EXPECT_EQ(heading(d), QStringLiteral("Dezember 2023"));
  click(d, "day31");
  EXPECT_EQ(picker_.entry->text(), QStringLiteral("31.12.2023"));
}

TEST_F(DatePickerTest, InvalidEntryOpensAtTodayAndCancelLeavesTheEntry) {
  // The text has the right shape but names a day that does not exist, so it cannot supply a month
  // to open at.
  picker_.entry->setText(QStringLiteral("31.02.2024"));
  QDialog* d = open();
  ASSERT_TRUE(d);
  QDate today = QDate::currentDate();
  // QDate counts months from 1 and the name table from 0, hence the subtraction: September is 9
  // and sits at index 8.
  EXPECT_EQ(heading(d), QString::fromUtf8(GermanMonths[today.month() - 1]) + QStringLiteral(" %1").arg(today.year()));
  click(d, "chooseDateCancel");
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(picker_.entry->text(), QStringLiteral("31.02.2024"));
}

TEST_F(DatePickerTest, GridIsMondayFirst) {
  picker_.entry->setText(QStringLiteral("10.09.2024"));  // September 2024 begins on a Sunday
  QDialog* d = open();
  ASSERT_TRUE(d);
  auto* first = d->findChild<QPushButton*>(QStringLiteral("day1"));
  auto* second = d->findChild<QPushButton*>(QStringLiteral("day2"));
  auto* ninth = d->findChild<QPushButton*>(QStringLiteral("day9"));
  ASSERT_TRUE(first && second && ninth);
  // September has 30 days, so a button for the 31st would mean the grid ignores the month's
  // length.
  EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("day31")), nullptr);
  // The 1st stands in the last column of the first row, the 2nd (a Monday) opens the next.
  EXPECT_GT(first->x(), second->x());
  EXPECT_LT(first->y(), second->y());
  // Days seven apart share a column, which fixes the row width at seven.
  EXPECT_EQ(second->x(), ninth->x());
  click(d, "chooseDateCancel");
}

}  // namespace
}  // namespace tandril::ui

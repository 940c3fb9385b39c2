/*
 * Exercises the shared widget helpers on real Qt widgets: status labels, form rows with
 * validators, select boxes and wrapping labels. A form row ties three calls together: AddFormRow
 * returns the hint label, AttachValidator connects an entry to a check and to that label, and
 * ValidateEntry asks for the verdict later. The outcome is read from label text, visibility and
 * the dynamic properties "importance" and "invalid". Widgets are shown first where visibility
 * matters, since a child of a hidden window does not count as visible.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "ui/widgets/widgets.h"

namespace tandril::ui {
namespace {

TEST(SetStatus, ShowsColoursAndHides) {
  QWidget w;
  auto* l = new QLabel(&w);
  w.show();
  SetStatus(l, QStringLiteral("Testing the connection…"), Importance::Medium);
  EXPECT_TRUE(l->isVisible());
  EXPECT_EQ(l->property("importance").toString(), QStringLiteral("medium"));
  SetStatus(l, QStringLiteral("refused"), Importance::Danger);
  EXPECT_EQ(l->text(), QStringLiteral("refused"));
  EXPECT_EQ(l->property("importance").toString(), QStringLiteral("danger"));
  // An empty text hides the label, whatever importance comes with it.
  SetStatus(l, QString(), Importance::Success);
  EXPECT_FALSE(l->isVisible());
}

// A form row whose entry is checked as the user types: the message replaces the
// hint while the text fails, and the hint comes back once it passes.
TEST(FormRow, ValidatorMessagesReplaceTheHintWhileTyping) {
  QWidget w;
  auto* form = new QFormLayout(&w);
  auto* entry = new QLineEdit;
  entry->setObjectName(QStringLiteral("tenantId"));
  QLabel* hint = AddFormRow(form, QStringLiteral("Tenant id"), entry, QStringLiteral("Names the shop's folder."));
  AttachValidator(entry, ValidateTenantID, hint);
  w.show();
  EXPECT_EQ(hint->objectName(), QStringLiteral("tenantIdHint"));
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("tenantIdHint")), hint);
  // The entry is still empty, which the check refuses, yet the hint stays: an untouched empty
  // entry is not reported. Clearing it at the end of the test does bring up "required".
  EXPECT_EQ(hint->text(), QStringLiteral("Names the shop's folder."));

  // The space is what fails. "shop" is still fine; from "shop " onwards the message stands in for
  // the hint.
  QTest::keyClicks(entry, QStringLiteral("shop de"));
  EXPECT_EQ(hint->text(), QStringLiteral("only letters, digits, - and _"));
  EXPECT_EQ(hint->property("importance").toString(), QStringLiteral("danger"));
  EXPECT_TRUE(entry->property("invalid").toBool());
  EXPECT_FALSE(ValidateEntry(entry));

  // With everything selected, the first key replaces the old text, so the entry goes from "shop
  // de" to "s" and on to "shop-de".
  entry->selectAll();
  QTest::keyClicks(entry, QStringLiteral("shop-de"));
  EXPECT_EQ(hint->text(), QStringLiteral("Names the shop's folder."));
  EXPECT_FALSE(entry->property("invalid").toBool());
  EXPECT_TRUE(ValidateEntry(entry));

  entry->clear();
  EXPECT_EQ(hint->text(), QStringLiteral("required"));
}

TEST(FormRow, EmptyHintIsHiddenAndPrefilledEntryIsCheckedAtOnce) {
  QWidget w;
  auto* form = new QFormLayout(&w);
  auto* entry = new QLineEdit(QStringLiteral("http://wawi"));
  QLabel* hint = AddFormRow(form, QStringLiteral("JTL-Wawi address"), entry, QString());
  w.show();
  EXPECT_FALSE(hint->isVisible());
  AttachValidator(entry, ValidateJTLBaseURL, hint);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), QStringLiteral("should end with / (added automatically on save)"));
  // An entry without a check always passes.
  QLineEdit free;
  EXPECT_TRUE(ValidateEntry(&free));
}

TEST(Select, StartsWithThePlaceholder) {
  // Created without a parent, so the test deletes it itself.
  QComboBox* c = NewSelect({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("Choose a shop"));
  // Index -1 is Qt's "nothing selected". With a count of 2, the placeholder is not one of the
  // options and cannot be picked.
  EXPECT_EQ(c->currentIndex(), -1);
  EXPECT_EQ(c->placeholderText(), QStringLiteral("Choose a shop"));
  EXPECT_EQ(c->count(), 2);
  delete c;
}

// An option wider than its select is cut at a word with "…" and whole in the
// tooltip; its list opens wide enough for every option, so none hides behind a
// scroll bar.
TEST(Select, ALongOptionIsCutAtAWordAndItsListShowsItWhole) {
  const QString longest = QStringLiteral("Balanced (15 requests/second): a good default on a dedicated JTL server");
  QWidget w;
  QComboBox* c = NewSelect({QStringLiteral("Fast"), longest}, QStringLiteral("(Select one)"), &w);
  w.show();
  c->setCurrentIndex(1);
  // 220 pixels are too few for the long option. The grab that follows forces a paint, so the
  // tooltip is read after the select has been drawn at this width.
  c->resize(220, c->sizeHint().height());
  (void)c->grab();
  EXPECT_EQ(c->toolTip(), longest);

  c->setCurrentIndex(0);
  (void)c->grab();
  EXPECT_TRUE(c->toolTip().isEmpty()) << "a short option is shown as it is";

  c->showPopup();
  // sizeHintForColumn(0) is the width the widest option asks for, so a view at least that wide
  // needs no horizontal scrolling.
  EXPECT_GE(c->view()->width(), c->view()->sizeHintForColumn(0));
  EXPECT_EQ(c->view()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  c->hidePopup();
}

TEST(WrappingLabel, Wraps) {
  QLabel* l = NewWrappingLabel(QStringLiteral("long text"));
  EXPECT_TRUE(l->wordWrap());
  delete l;
}

}  // namespace
}  // namespace tandril::ui

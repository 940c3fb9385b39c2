/*
 * Builds the form parts that the windows share: labels, rows with a hint line, cards, selects and
 * entries with a check. AddFormRow returns the hint line, which can be handed to AttachValidator;
 * from then on that line shows either the hint or the error as the text changes. The check hangs
 * on the entry as a named child object, where ValidateEntry finds it again, so no separate
 * register is kept.
 */
#include "ui/widgets/widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>
#include <algorithm>

namespace tandril::ui {

namespace {

// The entry's check, a child object of the entry: it lives as long as the entry.
class entryCheck : public QObject {
 public:
  // The hint is copied from the label now, to be put back once an error is gone. Give the label
  // its text before attaching the check, and keep the label alive as long as the entry can change.
  entryCheck(QLineEdit* entry, Validator v, QLabel* hintLine)
      : QObject(entry), validator(std::move(v)), hintLine(hintLine), hint(hintLine ? hintLine->text() : QString()) {
    setObjectName(QStringLiteral("tandrilEntryCheck"));
  }
  Validator validator;
  QLabel* hintLine;
  QString hint;
};

entryCheck* checkOf(QLineEdit* entry) {
  // The class has no Q_OBJECT macro, so it is found by object name and cast with dynamic_cast;
  // qobject_cast needs that macro.
  return dynamic_cast<entryCheck*>(
      entry->findChild<QObject*>(QStringLiteral("tandrilEntryCheck"), Qt::FindDirectChildrenOnly));
}

void showCheck(QLineEdit* entry, const entryCheck& check) {
  Status st = check.validator(S(entry->text()));
  entry->setProperty("invalid", !st.has_value());
  // A style sheet does not look at a changed property by itself. Polishing anew makes the
  // [invalid="true"] rule take or lose effect.
  entry->style()->unpolish(entry);
  entry->style()->polish(entry);
  if (!check.hintLine) return;
  if (st)
    SetStatus(check.hintLine, check.hint, Importance::Medium);
  else
    SetStatus(check.hintLine, Q(st.error().Message()), Importance::Danger);
}

// A select whose chosen option, when wider than the select, is cut at a word
// and ends in "…" (the whole text in the tooltip), and whose list opens wide
// enough for its longest option, so no row hides behind a scroll bar.
class selectBox : public QComboBox {
 public:
  using QComboBox::QComboBox;

  void showPopup() override {
    // Widest row plus the frame on both sides and 8 pixels to spare: a 200 pixel option with a
    // frame of 1 needs 210. The list never gets narrower than the select.
    const int widest = view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 8;
    view()->setMinimumWidth(std::max(widest, width()));
    view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QComboBox::showPopup();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    // Nothing chosen: the placeholder takes the text's place, in its own colour.
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
      opt.palette.setBrush(QPalette::ButtonText, opt.palette.placeholderText());
      opt.currentText = placeholderText();
    }
    // Asks the style for the room left beside the arrow, so the sheet's padding and arrow width
    // count.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    const QString shown = elideAtWord(opt.currentText, field.width());
    // Set at each paint, which replaces any tooltip given from outside; text that fits clears it.
    setToolTip(shown == opt.currentText ? QString() : opt.currentText);
    opt.currentText = shown;
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
  }

 private:
  QString elideAtWord(const QString& text, int width) const {
    const QFontMetrics fm = fontMetrics();
    if (fm.horizontalAdvance(text) <= width) return text;
    const QString ellipsis = QStringLiteral("…");
    // Goes back one space at a time and drops punctuation before the ellipsis, so "Red wine, dry"
    // becomes "Red wine…". Stopping at 0 matters: a start of -1 would make lastIndexOf search from
    // the end again.
    for (qsizetype cut = text.lastIndexOf(u' '); cut > 0; cut = text.lastIndexOf(u' ', cut - 1)) {
      QString head = text.left(cut);
      while (head.endsWith(u',') || head.endsWith(u':') || head.endsWith(u';')) head.chop(1);
      if (fm.horizontalAdvance(head + ellipsis) <= width) return head + ellipsis;
    }
    // Not even the first word fits, so the cut falls inside it.
    return fm.elidedText(text, Qt::ElideRight, width);
  }
};

}  // namespace

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

void SetStatus(QLabel* label, const QString& text, Importance importance) {
  SetImportance(label, importance);
  label->setText(text);
  // A hidden label takes no room in its layout, so an empty status leaves no gap.
  label->setVisible(!text.isEmpty());
  if (!text.isEmpty()) label->update();
}

QLabel* NewWrappingLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// Puts the widget and its hint line into one box, so that the form sees a single field. The
// layouts take over the widget as a child. The hint line is made even for an empty hint and stays
// hidden until SetStatus gives it text.
QLabel* AddFormRow(QFormLayout* form, const QString& label, QWidget* widget, const QString& hint) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  v->addWidget(widget);
  auto* hintLine = NewWrappingLabel(hint);
  hintLine->setProperty("hint", true);
  if (!widget->objectName().isEmpty()) hintLine->setObjectName(widget->objectName() + QStringLiteral("Hint"));
  hintLine->setVisible(!hint.isEmpty());
  v->addWidget(hintLine);
  // The label lines up with the text inside the entry, not with its border.
  auto* caption = new QLabel(label);
  caption->setProperty("formLabel", true);
  form->addRow(caption, box);
  return hintLine;
}

// Gives the captions made by AddFormRow one common width, so that the fields of separate forms
// under root start at the same place. Call it after all rows are added.
void AlignFormLabels(QWidget* root) {
  const auto labels = root->findChildren<QLabel*>();
  int widest = 0;
  for (QLabel* l : labels)
    if (l->property("formLabel").toBool()) widest = std::max(widest, l->sizeHint().width());
  for (QLabel* l : labels)
    if (l->property("formLabel").toBool()) l->setMinimumWidth(widest);
}

QGroupBox* NewCard(const QString& title, QWidget* parent) { return new QGroupBox(title, parent); }

QComboBox* NewSelect(const QStringList& options, const QString& placeholder, QWidget* parent) {
  auto* c = new selectBox(parent);
  c->addItems(options);
  c->setPlaceholderText(placeholder);
  // Adding items to an empty select chooses the first one; -1 undoes that and lets the placeholder
  // show.
  c->setCurrentIndex(-1);
  return c;
}

void AttachValidator(QLineEdit* entry, Validator validator, QLabel* hintLine) {
  auto* check = new entryCheck(entry, std::move(validator), hintLine);
  // With the check as context object, the connection ends when the check is destroyed.
  QObject::connect(entry, &QLineEdit::textChanged, check, [entry, check] { showCheck(entry, *check); });
  // An empty entry is left unmarked at first, so a new form does not open full of errors.
  if (!entry->text().isEmpty()) showCheck(entry, *check);
}

// Runs the check on the present text, empty or not, without changing what is shown. An entry
// without a check passes.
Status ValidateEntry(QLineEdit* entry) {
  auto* check = checkOf(entry);
  if (!check) return {};
  return check->validator(S(entry->text()));
}

}  // namespace tandril::ui

#include "ui/widgets/widget_map.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>

#include "platform/env.h"

namespace tandril::ui {

namespace {

// Often enough that a test never waits long for the next picture, cheap
// enough to go unnoticed: a picture is written only when it changed.
constexpr std::chrono::milliseconds refreshPeriod{50};

QJsonObject withRect(QJsonObject o, const QRect& r) {
  o[QStringLiteral("x")] = r.x();
  o[QStringLiteral("y")] = r.y();
  o[QStringLiteral("w")] = r.width();
  o[QStringLiteral("h")] = r.height();
  return o;
}

// Relative to the top-level window: a click through the X server lands there
// whatever Qt believes the window's screen position to be.
QRect inWindow(const QWidget* w, const QWidget* top, const QRect& local) {
  return QRect(w->mapTo(top, local.topLeft()), local.size());
}

QJsonObject describeWidget(const QWidget* w, const QWidget* top) {
  QJsonObject o;
  o[QStringLiteral("name")] = w->objectName();
  o[QStringLiteral("class")] = QString::fromLatin1(w->metaObject()->className());
  o[QStringLiteral("enabled")] = w->isEnabled();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
    o[QStringLiteral("text")] = b->text();
    if (b->isCheckable()) o[QStringLiteral("checked")] = b->isChecked();
  }
  if (auto* p = qobject_cast<const QPushButton*>(w); p && p->isDefault()) o[QStringLiteral("default")] = true;
  if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    // Of a password field only how much it holds, so a test sees its typing arrive.
    o[QStringLiteral("length")] = static_cast<int>(e->text().size());
    if (e->echoMode() == QLineEdit::Normal) o[QStringLiteral("text")] = e->text();
  }
  if (auto* c = qobject_cast<const QComboBox*>(w)) o[QStringLiteral("text")] = c->currentText();
  // Only what is on screen: a widget scrolled out of view has an empty rectangle.
  return withRect(o, inWindow(w, top, w->visibleRegion().boundingRect()));
}

QJsonObject describeWindow(QWidget* top) {
  QJsonObject o;
  o[QStringLiteral("id")] = QString::number(top->winId());
  o[QStringLiteral("title")] = top->windowTitle();
  o[QStringLiteral("name")] = top->objectName();
  o[QStringLiteral("class")] = QString::fromLatin1(top->metaObject()->className());
  o[QStringLiteral("active")] = top->isActiveWindow();
  const QWidget* focus = top->focusWidget();
  o[QStringLiteral("focus")] = focus ? focus->objectName() : QString();
  QJsonArray widgets;
  for (const QWidget* w : top->findChildren<QWidget*>()) {
    if (w->window() != top || !w->isVisible()) continue;
    // Named widgets, and buttons by their text (a message box names none).
    if (w->objectName().isEmpty() && !qobject_cast<const QAbstractButton*>(w)) continue;
    widgets.append(describeWidget(w, top));
  }
  o[QStringLiteral("widgets")] = widgets;
  if (auto* menu = qobject_cast<QMenu*>(top)) {
    QJsonArray items;
    for (QAction* a : menu->actions()) {
      if (!a->isVisible() || a->isSeparator()) continue;
      QJsonObject item;
      item[QStringLiteral("name")] = a->objectName();
      item[QStringLiteral("text")] = a->text();
      item[QStringLiteral("enabled")] = a->isEnabled();
      items.append(withRect(item, menu->actionGeometry(a)));
    }
    o[QStringLiteral("actions")] = items;
  }
  return withRect(o, QRect(QPoint(0, 0), top->size()));
}

class WidgetMap final : public QObject {
 public:
  WidgetMap(QApplication& app, const QString& folder)
      : QObject(&app), path_(QDir(folder).filePath(QString::number(QApplication::applicationPid()) + ".json")) {
    connect(&timer_, &QTimer::timeout, this, &WidgetMap::refresh);
    timer_.start(refreshPeriod);
  }

 private:
  void refresh() {
    QJsonArray windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // A window counts once the X server shows it: before that a click would miss.
      if (!top->isVisible() || !top->windowHandle() || !top->windowHandle()->isExposed()) continue;
      windows.append(describeWindow(top));
    }
    QJsonObject root;
    root[QStringLiteral("windows")] = windows;
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (text == written_) return;
    // Written aside and renamed: a reader never sees half a picture.
    QSaveFile f(path_);
    if (f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit()) written_ = text;
  }

  QString path_;
  QTimer timer_;
  QByteArray written_;
};

}  // namespace

QObject* StartWidgetMapIfRequested(QApplication& app) {
  const std::string folder = platform::GetEnv("TANDRIL_WIDGET_MAP");
  if (folder.empty()) return nullptr;
  return new WidgetMap(app, QString::fromStdString(folder));
}

}  // namespace tandril::ui

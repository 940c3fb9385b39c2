/*
 * Shows a message box described by Windows-style flags and returns a Windows-style answer. The
 * flags are split into icon, buttons and default button to build a Qt box, and the pressed button
 * is mapped back to an answer id. Whether a display exists decides between this box and the native
 * one. Once installed, the same function serves as the process's message box.
 */
#include "ui/widgets/message_box.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPushButton>

#include "logging/log.h"
#include "platform/env.h"
#include "ui/startup/application.h"
#include "ui/widgets/widgets.h"

namespace tandril::ui {

namespace {

QMessageBox::Icon iconOf(unsigned flags) {
  // The icon is a number in the second hex digit, not a set of single bits, so the digit is masked
  // out and compared whole. The buttons use the lowest digit in the same way.
  switch (flags & 0xF0) {
    case mb::IconError:
      return QMessageBox::Critical;
    case mb::IconQuestion:
      return QMessageBox::Question;
    case mb::IconWarning:
      return QMessageBox::Warning;
    case mb::IconInformation:
      return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// The buttons in the order the Windows box numbers them (first, second, third).
std::vector<QMessageBox::StandardButton> buttonsOf(unsigned flags) {
  switch (flags & 0x0F) {
    case mb::OkCancel:
      return {QMessageBox::Ok, QMessageBox::Cancel};
    case mb::YesNoCancel:
      return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case mb::YesNo:
      return {QMessageBox::Yes, QMessageBox::No};
    case mb::RetryCancel:
      return {QMessageBox::Retry, QMessageBox::Cancel};
  }
  return {QMessageBox::Ok};
}

bool offscreenPlatform(const QString& name) {
  return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

}  // namespace

std::unique_ptr<QMessageBox> NewMessageBox(const std::string& title, const std::string& text, unsigned flags) {
  auto b = std::make_unique<QMessageBox>();
  b->setWindowTitle(Q(title));
  b->setText(Q(text));
  // Plain text keeps Qt from reading angle brackets in a message as markup.
  b->setTextFormat(Qt::PlainText);
  b->setIcon(iconOf(flags));
  auto buttons = buttonsOf(flags);
  for (auto sb : buttons) b->addButton(sb);
  // A zero-based position in the button list, which is why that list must keep the Windows order.
  size_t def = (flags & mb::DefButton3) ? 2 : (flags & mb::DefButton2) ? 1 : 0;
  // Clamped to the last button: asking for the third of Yes and No gives index 1, No.
  b->setDefaultButton(buttons[std::min(def, buttons.size() - 1)]);
  // The box comes to the front even when the process has no other window.
  b->setWindowFlag(Qt::WindowStaysOnTopHint);
  return b;
}

int AnswerOf(const QMessageBox& box) {
  QAbstractButton* clicked = box.clickedButton();
  if (!clicked) return 0;
  switch (box.standardButton(clicked)) {
    case QMessageBox::Ok:
      return mb::IdOk;
    case QMessageBox::Cancel:
      return mb::IdCancel;
    case QMessageBox::Retry:
      return mb::IdRetry;
    case QMessageBox::Yes:
      return mb::IdYes;
    case QMessageBox::No:
      return mb::IdNo;
    default:
      return 0;
  }
}

bool HasDisplay() {
  // Once an application exists, its actual platform counts and the environment is no longer
  // consulted.
  if (QGuiApplication::instance()) return !offscreenPlatform(QGuiApplication::platformName());
#ifdef _WIN32
  return true;
#else
  // Qt tries the platforms of QT_QPA_PLATFORM in order; the first decides.
  QString wanted = QString::fromStdString(platform::GetEnv("QT_QPA_PLATFORM")).section(QLatin1Char(';'), 0, 0);
  // Options after a colon are cut off, so "offscreen:x;xcb" is judged as "offscreen".
  if (offscreenPlatform(wanted.section(QLatin1Char(':'), 0, 0))) return false;
  return !platform::GetEnv("DISPLAY").empty() || !platform::GetEnv("WAYLAND_DISPLAY").empty();
#endif
}

int DesktopMessageBox(const std::string& title, const std::string& text, unsigned flags) {
  // Must come before the application is created, because Qt aborts the process when it can't start
  // a platform.
  if (HasDisplay()) {
    // Qt allows no widget before the application exists.
    EnsureApplication();
    auto b = NewMessageBox(title, text, flags);
    b->activateWindow();
    b->exec();
    return AnswerOf(*b);
  }
  auto answer = platform::NativeMessageBox(title, text, flags);
  if (!answer) {
    // Logged as the failing step ("winui: invalid message text") with its cause.
    const Error& e = answer.error();
    std::optional<Error> cause = e.Unwrap();
    std::string step = e.Message();
    // Cuts the cause and the two characters ": " off the end, so that it isn't logged twice: "a:
    // b" with cause "b" leaves "a".
    if (cause && step.ends_with(": " + cause->Message())) step.resize(step.size() - cause->Message().size() - 2);
    log::Warn(step, {{"err", cause ? *cause : e}});
    // The same value as for a box closed without a button, so callers can't tell the two apart.
    return 0;
  }
  return *answer;
}

void InstallDesktopMessageBox() { platform::SetMessageBoxShower(DesktopMessageBox); }

}  // namespace tandril::ui

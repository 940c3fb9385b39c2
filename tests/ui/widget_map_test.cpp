/*
 * Builds a small form with Qt widgets, asks the widget map to describe it and compares the
 * description with the live widgets. Data flows from the widgets through a JSON file, named after
 * the process id and written into a temporary folder, to the window driver, which parses it back.
 * The environment variable has to be set before the map is started, because the start call decides
 * by it whether to return an object at all. Everything runs in one process, so the checks wait by
 * spinning the event loop.
 */
#include "ui/widgets/widget_map.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <memory>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/window_driver.h"

namespace tandril::ui {
namespace {

using namespace std::chrono_literals;
using testing::UiWindow;

TEST(WidgetMap, NothingIsKeptUnlessTheEnvironmentAsksForIt) {
  testing::ScopedEnv off("TANDRIL_WIDGET_MAP", std::nullopt);
  EXPECT_EQ(StartWidgetMapIfRequested(*qApp), nullptr);
}

// What a test on a real display finds: where each widget is inside its
// window, which one has the focus, the text of plain fields, and of a
// password field only its length.
TEST(WidgetMap, DescribesTheVisibleWindowsAndNeverAPassword) {
  testing::TempDir dir;
  // The value of the variable is the output folder: the driver and the raw file reads below look
  // in this same directory.
  testing::ScopedEnv on("TANDRIL_WIDGET_MAP", dir.path());
  // Held until the test ends, because the later checks wait for the file to be refreshed after the
  // form changes.
  std::unique_ptr<QObject> keeper(StartWidgetMapIfRequested(*qApp));
  ASSERT_NE(keeper, nullptr);

  QWidget w;
  w.setWindowTitle(QStringLiteral("Veltra: a form"));
  w.setObjectName(QStringLiteral("form"));
  auto* v = new QVBoxLayout(&w);
  auto* url = new QLineEdit(QStringLiteral("http://127.0.0.1:5883/api/"));
  url->setObjectName(QStringLiteral("url"));
  auto* token = new QLineEdit(QStringLiteral("s3cret-token"));
  token->setObjectName(QStringLiteral("token"));
  token->setEchoMode(QLineEdit::Password);
  auto* check = new QCheckBox(QStringLiteral("Ignore the cache"));
  check->setObjectName(QStringLiteral("ignoreCache"));
  auto* save = new QPushButton(QStringLiteral("&Save"));  // no name: found by its text
  save->setDefault(true);
  auto* hidden = new QPushButton(QStringLiteral("Hidden"));
  hidden->setObjectName(QStringLiteral("hidden"));
  hidden->setVisible(false);
  // The casts give the braced list a single element type; with four different pointer types it
  // would not compile. Adding each widget to the layout also makes the form its parent, so the
  // form on the stack deletes them.
  for (QWidget* c : {static_cast<QWidget*>(url), static_cast<QWidget*>(token), static_cast<QWidget*>(check),
                     static_cast<QWidget*>(save), static_cast<QWidget*>(hidden)})
    v->addWidget(c);
  check->setEnabled(false);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  token->setFocus();

  // The picture is taken by this process's own event loop: spin it while waiting.
  const testing::WindowDriver driver(dir.Path(), QApplication::applicationPid());
  // Yields a value when exactly one window is described. An empty or longer list gives nullopt,
  // which the waits below treat as "not yet".
  auto windowNow = [&]() -> std::optional<UiWindow> {
    auto windows = driver.Windows();
    if (windows.size() != 1) return std::nullopt;
    return windows[0];
  };
  std::optional<UiWindow> seen;
  // The focus is part of the condition so that a description taken before setFocus is not
  // accepted. The assignment inside the lambda leaves the accepted snapshot in `seen`, and all
  // checks down to the raw file search use it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (seen = windowNow()) && seen->focus == "token"; }, 10000))
      << testing::ReadAll(dir.Path() / (std::to_string(QApplication::applicationPid()) + ".json"));
  EXPECT_EQ(seen->id, std::to_string(w.winId()));
  EXPECT_EQ(seen->title, "Veltra: a form");
  EXPECT_EQ(seen->name, "form");
  EXPECT_EQ(seen->rect.w, w.width());
  EXPECT_EQ(seen->rect.h, w.height());

  // The button has no object name, so its text serves as its name, with the mnemonic marker
  // dropped: "&Save" is found as "Save".
  const testing::UiWidget* s = seen->Widget("Save");
  ASSERT_NE(s, nullptr);
  const QPoint at = save->mapTo(&w, QPoint(0, 0));
  EXPECT_EQ(s->rect.x, at.x());
  EXPECT_EQ(s->rect.y, at.y());
  EXPECT_EQ(s->rect.w, save->width());
  EXPECT_EQ(s->rect.h, save->height());
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(seen->DefaultButton(), s);

  ASSERT_NE(seen->Widget("url"), nullptr);
  EXPECT_EQ(seen->Widget("url")->text, "http://127.0.0.1:5883/api/");
  ASSERT_NE(seen->Widget("token"), nullptr);
  EXPECT_EQ(seen->Widget("token")->text, "");
  // "s3cret-token" has 6 + 1 + 5 = 12 characters.
  EXPECT_EQ(seen->Widget("token")->length, 12);
  ASSERT_NE(seen->Widget("ignoreCache"), nullptr);
  EXPECT_FALSE(seen->Widget("ignoreCache")->enabled);
  EXPECT_EQ(seen->Widget("ignoreCache")->checked, false);
  EXPECT_EQ(seen->Widget("hidden"), nullptr);
  // Searches the raw file rather than the parsed form, so the password would be found under
  // whatever key it was written.
  EXPECT_EQ(testing::ReadAll(dir.Path() / (std::to_string(QApplication::applicationPid()) + ".json")).find("s3cret"),
            std::string::npos);

  // The picture follows the window: a changed check box, then no window at all.
  check->setEnabled(true);
  check->setChecked(true);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        auto now = windowNow();
        const testing::UiWidget* c = now ? now->Widget("ignoreCache") : nullptr;
        return c && c->enabled && c->checked == true;
      },
      10000));
  w.hide();
  EXPECT_TRUE(QTest::qWaitFor([&] { return driver.Windows().empty(); }, 10000));
}

}  // namespace
}  // namespace tandril::ui

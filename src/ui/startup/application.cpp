#include "ui/startup/application.h"

#include <QApplication>
#include <QIcon>

#include "ui/widgets/widget_map.h"

// Resources of a static library are registered by name, outside any namespace.
static void initAssets() { Q_INIT_RESOURCE(tandril_assets); }

namespace tandril::ui {

namespace {

// QApplication keeps references to argc and argv for its whole life.
int argc = 1;
char name[] = "tandril";
char* argv[] = {name, nullptr};

}  // namespace

QApplication& EnsureApplication(std::optional<Variant> variant) {
  if (auto* existing = qobject_cast<QApplication*>(QApplication::instance())) return *existing;
  initAssets();
  // Deliberately never destroyed: the process ends with it, and tearing Qt down
  // from a static destructor after its plugins are gone is what crashes.
  auto* app = new QApplication(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tandril"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tandril"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tandril/icon_logo.png")));
  InstallTheme(*app, variant);
  StartWidgetMapIfRequested(*app);
  return *app;
}

}  // namespace tandril::ui

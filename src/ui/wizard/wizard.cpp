/*
 * Opens the setup wizard and runs a local event loop until its window reports that it is finished.
 * The single-instance lock is held for the whole life of the window, and the window's outcome
 * becomes the return value.
 */
#include "ui/wizard/wizard.h"

#include <QApplication>
#include <QEventLoop>

#include "config/config.h"
#include "logging/log.h"
#include "platform/single_instance.h"
#include "service/control.h"
#include "service/permissions.h"
#include "ui/startup/application.h"
#include "ui/wizard/wizard_window.h"
#include "version/version.h"

namespace tandril::ui {

WizardEnv DefaultWizardEnv() {
  WizardEnv env;
  env.dataDir = config::DefaultDataDir();
  env.configPath = config::DefaultConfigPath();
  env.version = version::Version;
  env.restartService = [] { return service::Restart(); };
  env.grantConfigWritable = [](const std::string& dir) { return service::GrantConfigWritable(dir); };
  return env;
}

bool RunWizard() { return RunWizard(DefaultWizardEnv()); }

bool RunWizard(const WizardEnv& env) {
  EnsureApplication();
  auto instance = platform::AcquireSingleInstance(env.lockName);
  // A lock that cannot be checked does not keep the operator from setting up; only a confirmed
  // second instance is turned away.
  if (instance.error) {
    log::Warn("could not take the single-instance lock, opening anyway", {{"err", *instance.error}});
  } else if (!instance.first) {
    platform::ShowMessageBox("Setup", "The setup wizard is already open.", mb::Ok | mb::IconInformation);
    return false;
  }

  bool completed = false;
  {
    WizardWindow window(env);
    QEventLoop loop;
    // Connected before the window is shown, so an early close still ends the loop.
    QObject::connect(&window, &WizardWindow::finished, &loop, [&](bool done) {
      completed = done;
      loop.quit();
    });
    window.show();
    window.Start();
    loop.exec();
  }
  // The block above has destroyed the window and joined its tasks, so a next wizard cannot overlap
  // with them.
  instance.lock.Release();
  return completed;
}

}  // namespace tandril::ui

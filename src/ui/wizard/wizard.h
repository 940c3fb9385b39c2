// The setup wizard: the first window of an installation without config.yaml.
// It connects JTL-Wawi (registration, an existing key, or the key the last
// factory reset kept), takes the Veltra token, lets the operator choose the
// history and the polling, writes config.yaml and restarts the service.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/time.h"
#include "ui/widgets/message_box.h"

namespace tandril::ui {

// Everything the wizard touches outside its window; tests hand in their own.
struct WizardEnv {
  std::string dataDir;     // pending registration, kept credentials, permissions
  std::string configPath;  // where config.yaml is written
  std::string version;     // sent in the registration, written as jtl.appVersion
  std::function<Status()> restartService;
  std::function<Status(const std::string& dataDir)> grantConfigWritable;
  std::string lockName = "Tandril.Wizard";
  std::function<Time()> now = NowLocal;
  std::chrono::nanoseconds pollInterval = std::chrono::seconds(3);
  std::chrono::nanoseconds awaitTimeout = std::chrono::minutes(10);
  std::chrono::nanoseconds keptCheckLimit = std::chrono::seconds(20);
  std::chrono::nanoseconds probeLimit = std::chrono::seconds(30);
};

// This machine: the default data directory and configuration path, this
// build's version, the installed service.
WizardEnv DefaultWizardEnv();

// Shows the wizard until its window closes; true only when the configuration
// was saved. A second wizard of the same user says so and returns false.
bool RunWizard();
bool RunWizard(const WizardEnv& env);

}  // namespace tandril::ui

// What the tray tests share: a data directory with tenants' status files, a
// clock the test moves, and a message box that records and answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "datadir/layout.h"
#include "datadir/status.h"
#include "platform/file_io.h"
#include "support/fake_processes.h"
#include "support/fake_time.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "ui/tray/tray_app.h"
#include "ui/tray/tray_commands.h"
#include "ui/widgets/message_box.h"

namespace tandril::ui::testing {

using FakeClock = tandril::testing::FakeTime;
using tandril::testing::ReadAll;
using tandril::testing::TempDir;

inline std::string tenantDir(const TempDir& data, const std::string& id) { return datadir::TenantDir(data.path(), id); }

inline void writeStatus(const TempDir& data, const std::string& id, const datadir::SyncStatus& s) {
  std::filesystem::create_directories(tenantDir(data, id));
  ASSERT_TRUE(platform::WriteFileAtomic(datadir::TenantStatusPath(data.path(), id), datadir::MarshalStatus(s)));
}

inline void writeRawStatus(const TempDir& data, const std::string& id, const std::string& text) {
  std::filesystem::create_directories(tenantDir(data, id));
  ASSERT_TRUE(platform::WriteFileAtomic(datadir::TenantStatusPath(data.path(), id), text));
}

inline config::Config configWith(const std::vector<std::string>& tenants) {
  config::Config cfg;
  for (const auto& id : tenants) {
    config::Tenant t;
    t.ID = id;
    cfg.Tenants.push_back(t);
  }
  return cfg;
}

// Records every box and answers with the next queued answer (0 when none left).
using Boxes = platform::MessageBoxAnswers;

// Records what would have been started.
using FakeStarter = tandril::testing::FakeProcesses;

// A tray on these folders whose service runs, that starts nothing and watches no updates.
inline TrayOptions trayOptions(const TempDir& data, const TempDir& user, FakeStarter& starter) {
  TrayOptions o;
  o.dataDir = data.path();
  o.nagDir = user.path();
  o.liveness = [] { return datadir::LivenessRunning; };
  o.starter = &starter;
  o.watchUpdates = false;
  return o;
}

}  // namespace tandril::ui::testing

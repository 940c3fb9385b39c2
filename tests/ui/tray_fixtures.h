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
#include "support/fake_time.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "ui/message_box.h"
#include "ui/tray_commands.h"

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

// Records every box and answers with the next of its answers (0 when none left).
struct Boxes {
  struct Shown {
    std::string title, text;
    unsigned flags;
  };
  std::vector<Shown> shown;
  std::vector<int> answers;

  BoxFn fn() {
    return [this](const std::string& title, const std::string& text, unsigned flags) {
      shown.push_back({title, text, flags});
      if (answers.empty()) return 0;
      int a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
};

// Records what would have been started.
class FakeStarter : public ChildStarter {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Started> started;
  std::vector<std::function<void()>> exits;  // of watched children, to end them
  bool noExecutable = false;
  bool failStart = false;

  Result<std::string> executablePath() override {
    if (noExecutable) return Fail("no path");
    return std::string("/opt/tandril/tandril");
  }
  Status start(const std::string& program, const std::vector<std::string>& args) override {
    if (failStart) return Fail("could not start " + program);
    started.push_back({program, args});
    return {};
  }
  Status startWatched(const std::string& program, const std::vector<std::string>& args,
                      std::function<void()> onExit) override {
    if (failStart) return Fail("could not start " + program);
    started.push_back({program, args});
    exits.push_back(std::move(onExit));
    return {};
  }
};

}  // namespace tandril::ui::testing

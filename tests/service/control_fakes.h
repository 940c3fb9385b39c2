// In-process stand-ins for the service manager, the permissions and the clock,
// for the control algorithms' branches that a real manager cannot be made to take.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "service/control.h"
#include "service/permissions.h"
#include "support/fake_time.h"

namespace tandril::testing {

using service::State;

// Records each data directory it is handed instead of touching the file system. Apply notes the
// path before it looks at applyError, so a scripted failure still leaves the call in applied.
class RecordingPermissions final : public service::DataDirPermissions {
 public:
  Status Apply(const std::string& dataDir) override {
    applied.push_back(dataDir);
    if (applyError) return Fail(*applyError);
    return {};
  }
  Status GrantConfigWritable(const std::string& dataDir) override {
    granted.push_back(dataDir);
    return {};
  }
  std::vector<std::string> applied, granted;
  std::optional<Error> applyError;
};

// One service whose answers the test scripts. Each query takes the next scripted
// answer; the last one stays.
struct ScriptedService {
  bool exists = true;
  // Must hold at least one answer whenever onQuery is unset, because Query reads front() without
  // checking. With {Stopped, StartPending, Running} the third query and those after it return
  // Running.
  std::deque<Result<State>> queries{State::Running};
  Status stopResult;
  Status startResult;
  std::vector<std::string> calls;
  std::optional<bool> processRunning;
  std::function<Result<State>()> onQuery;  // replaces the script when set

  Result<State> Query() {
    // Logged before onQuery runs, so a callback that counts entries in calls already sees its own
    // query.
    calls.push_back("query");
    if (onQuery) return onQuery();
    Result<State> r = queries.front();
    if (queries.size() > 1) queries.pop_front();
    return r;
  }
};

inline Error osErr(int code) { return NewOsError("Windows error " + std::to_string(code), code); }

class ScriptedManager final : public service::ServiceManager {
 public:
  // Manager, connections and handles share one script by reference, so the ScriptedService has to
  // outlive them.
  explicit ScriptedManager(ScriptedService& s) : s_(s) {}

  class handle final : public service::ServiceHandle {
   public:
    explicit handle(ScriptedService& s) : s_(s) {}
    Result<State> Query() override { return s_.Query(); }
    Status Start() override {
      s_.calls.push_back("start");
      return s_.startResult;
    }
    Status Stop() override {
      s_.calls.push_back("stop");
      return s_.stopResult;
    }
    Status Delete() override {
      s_.calls.push_back("delete");
      // From here Open fails with the "does not exist" code until Create sets exists again, which
      // lets one script play a whole replace-on-install.
      s_.exists = false;
      return {};
    }
    Status SetRecoveryActions() override { return {}; }

   private:
    ScriptedService& s_;
  };

  class connection final : public service::ServiceConnection {
   public:
    explicit connection(ScriptedService& s) : s_(s) {}
    Result<std::unique_ptr<service::ServiceHandle>> Open(bool) override {
      s_.calls.push_back("open");
      // The "open" entry is already recorded at this point, so a failed attempt shows up in calls
      // too.
      if (!s_.exists) return Fail(osErr(service::errServiceDoesNotExist));
      return std::unique_ptr<service::ServiceHandle>(new handle(s_));
    }
    Result<std::unique_ptr<service::ServiceHandle>> Create(const std::string& exe) override {
      s_.calls.push_back("create " + exe);
      s_.exists = true;
      return std::unique_ptr<service::ServiceHandle>(new handle(s_));
    }

   private:
    ScriptedService& s_;
  };

  Result<std::unique_ptr<service::ServiceConnection>> Connect(bool) override {
    return std::unique_ptr<service::ServiceConnection>(new connection(s_));
  }
  Status SetAccessRights() override { return {}; }
  // An empty optional leaves the verdict to the scripted state; true stands for a service process
  // found by other means than the manager.
  std::optional<bool> ServiceProcessRunning() override { return s_.processRunning; }

 private:
  ScriptedService& s_;
};

}  // namespace tandril::testing

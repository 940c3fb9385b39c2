// Control of the installed service from other processes: install (with the
// service's access rights and the data directory's permissions), uninstall,
// restart, stop-and-wait and the liveness the tray shows.
//
// The algorithms are shared; the service manager below them is the Windows
// service control manager, or systemd on Linux (a unit "tandril.service" run
// through systemctl). Failures carry the Windows error numbers on both systems
// (OsErrorCode), so callers test for "does not exist" (1060) the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "datadir/layout.h"
#include "datadir/liveness.h"
#include "platform/child_process.h"
#include "service/sync_service.h"

namespace tandril::service {

// Fixed names; the service section of config.yaml does not change them.
inline constexpr const char* serviceName = "Tandril";
inline constexpr const char* serviceDisplayName = "Tandril Service";
inline constexpr const char* serviceDescription = "Synchronizes orders from JTL WaWi to Veltra.";
// The running service holds an exclusive lock on this file in the data directory.
using datadir::serviceLockFileName;

inline constexpr std::chrono::seconds serviceStopTimeout{60};
inline constexpr std::chrono::seconds serviceStartTimeout{30};
inline constexpr std::chrono::milliseconds statePollInterval{500};
// Query status (4) + start (16) + stop (32).
inline constexpr uint32_t controlAccess = 52;

// Windows error numbers the control operations look for.
inline constexpr int errAccessDenied = 5;
inline constexpr int errServiceAlreadyRunning = 1056;
inline constexpr int errServiceDoesNotExist = 1060;
inline constexpr int errServiceCannotAcceptControl = 1061;
inline constexpr int errServiceNotActive = 1062;
inline constexpr int errServiceExists = 1073;
inline constexpr int errCancelled = 1223;

// Whether err is, or wraps, the OS error `code`.
bool HasOsError(const Error& err, int code);

// "timed out waiting for service state"
const Error& ErrWaitTimeout();
// "elevation declined"
const Error& ErrElevationDeclined();

// The service state as the tray shows it: the one Liveness of the data directory.
using Liveness = datadir::Liveness;

// An opened service. Handles are closed when the value is destroyed.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual Result<State> Query() = 0;
  // Fails with 1056 when the service runs already.
  virtual Status Start() = 0;
  // Sends the stop control and returns at once; 1062 when it is not running,
  // 1061 when it cannot take the control now.
  virtual Status Stop() = 0;
  virtual Status Delete() = 0;
  // Restart after 60 s on the first, second and later failures; the count resets after a day.
  virtual Status SetRecoveryActions() = 0;
};

class ServiceConnection {
 public:
  virtual ~ServiceConnection() = default;
  // Opens the service "Tandril"; fails with 1060 when it does not exist.
  // `full`: the rights to configure and delete it; otherwise the control access.
  virtual Result<std::unique_ptr<ServiceHandle>> Open(bool full) = 0;
  // Creates it with the fixed names, automatic start and the executable (no arguments).
  virtual Result<std::unique_ptr<ServiceHandle>> Create(const std::string& executablePath) = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // `full`: the rights to create and delete services; otherwise connect only.
  virtual Result<std::unique_ptr<ServiceConnection>> Connect(bool full) = 0;
  // Who may control the service: administrators fully, signed-in users start and stop it.
  virtual Status SetAccessRights() = 0;
  // Whether a service process works on the data directory (it holds the lock
  // file), also one the manager did not start; nullopt when that cannot be told.
  virtual std::optional<bool> ServiceProcessRunning() { return std::nullopt; }
};

struct ServiceManagerOptions {
  std::string dataDir;                        // of the service: its lock file tells a running service
  platform::ProcessRunner* runner = nullptr;  // the system's runner when null
  // Linux: the unit goes to <sysconfDir>/systemd/system, the polkit rule to
  // <sysconfDir>/polkit-1/rules.d. Empty: TANDRIL_SYSCONFDIR, else "/etc".
  std::string sysconfDir;
  // Linux: how long one question about the unit's state may take (a systemd
  // that does not answer must not hold up the tray); the query then fails.
  std::chrono::milliseconds queryLimit{5000};
};
// The SCM on Windows, systemd on Linux.
std::unique_ptr<ServiceManager> NewSystemServiceManager(const ServiceManagerOptions& options);

class DataDirPermissions;

class Controller {
 public:
  Controller(ServiceManager& manager, DataDirPermissions& permissions, std::string dataDir,
             const Clock& clock = SystemClock(), Sleeper& sleeper = RealSleeper());

  // Replaces an existing registration (stop, delete, create) and applies the
  // access rights and data-directory permissions every time.
  Status Install(const std::string& executablePath);
  // Stops and deletes the service; the data directory is not touched.
  Status Uninstall();
  Status Restart();
  Status StopAndWait(Duration timeout);
  Liveness QueryLiveness();

  struct Opened {
    std::unique_ptr<ServiceConnection> connection;
    std::unique_ptr<ServiceHandle> service;
  };
  Result<Opened> openForControl();
  // Success also when the service is not running (1062) or busy (1061).
  Status sendStop(ServiceHandle& service);
  Status waitForState(ServiceHandle& service, State wanted, Duration timeout);

 private:
  void waitUntilDeleted(ServiceConnection& connection);

  ServiceManager& manager_;
  DataDirPermissions& permissions_;
  std::string dataDir_;
  const Clock& clock_;
  Sleeper& sleeper_;
};

// The data directory of the installed service: DefaultDataDir() as the service
// sees it. Linux: the unit sets PROGRAMDATA itself (/var/lib, or
// $TANDRIL_LOCALSTATEDIR for tests and packaging), whatever the calling shell has.
std::string ServiceDataDir();

// The operations on this machine's service, with DefaultDataDir() (Install:
// with ServiceDataDir()).
Status Install(const std::string& executablePath);
Status Uninstall();
Status Restart();
Status StopAndWait(Duration timeout);
Liveness QueryLiveness();

// Texts that name the system's tools.
struct PlatformTexts {
  const char* admin;             // "administrator" / "root"
  const char* installCommand;    // "tandril.exe --install"
  const char* restartElsewhere;  // "restart Tandril in services.msc"
  const char* startWizard;       // "Start \"Tandril\" from the Start Menu"
  const char* programData;       // "%ProgramData%"
};
const PlatformTexts& Texts();

}  // namespace tandril::service

// The settings window: every tenant's JTL-Wawi and Veltra connections and sync
// settings, the tenant list, connection tests and re-registration. A save
// reaches the running service through reload.trigger, or by a restart when
// tenants were added or removed.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "ui/settings/settings_model.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace tandril::ui {

// What the window needs from outside; tests hand in their own.
struct SettingsDeps {
  std::string configPath;
  std::string dataDir;
  std::string version;
  Protector protector = SystemProtector();
  // Stops and starts the service (service::Restart); runs off the GUI thread.
  std::function<Status()> restartService;
  // Runs a modal dialog (the add-tenant dialog) until answered; message boxes are platform::ShowMessageBox's.
  std::function<void(QDialog&)> runDialog;
  std::function<Time()> now = NowLocal;
  // The waits of the re-registration: JTL-Wawi is asked every 3 s for 10 minutes.
  std::chrono::nanoseconds registrationPollInterval = std::chrono::seconds(3);
  std::chrono::nanoseconds registrationTimeout = std::chrono::minutes(10);
  std::chrono::nanoseconds jtlTestTimeout = std::chrono::seconds(20);
};

class SettingsWindow final : public QWidget {
 public:
  SettingsWindow(config::Config cfg, SettingsDeps deps, QWidget* parent = nullptr);
  // Background work is cancelled and waited for.
  ~SettingsWindow() override;

  const SettingsModel& Model() const { return model_; }
  bool Restarting() const { return restarting_; }
  // The tenant select's change: flush the tenant shown, load the new one.
  void SelectTenant(const QString& id);
  // The information dialog shown while the service restarts (null otherwise).
  QMessageBox* RestartNotice() const;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void build();
  void refreshTenants();
  void showTenant(int i);
  TenantForm readForm() const;
  void flush();

  void addTenant();
  void removeTenant();
  void reRegister();
  void testJTL();
  void testVeltra();
  void save();
  void restartService();

  int box(const std::string& title, const std::string& text, unsigned flags);
  void error(const std::string& text);
  // Runs `work` on a thread of its own; what it returns runs on the GUI thread
  // afterwards, unless the window is gone by then.
  void background(std::function<std::function<void()>(const Context&)> work);

  SettingsModel model_;
  SettingsDeps deps_;
  std::atomic<bool> restarting_{false};

  QComboBox* tenantSelect_ = nullptr;
  QPushButton *addTenant_ = nullptr, *removeTenant_ = nullptr;
  QLineEdit* jtlURL_ = nullptr;
  QPushButton *reRegister_ = nullptr, *jtlTest_ = nullptr;
  QLabel *regStatus_ = nullptr, *jtlTestStatus_ = nullptr;
  QLineEdit *veltraURL_ = nullptr, *token_ = nullptr;
  QPushButton* veltraTest_ = nullptr;
  QLabel* veltraTestStatus_ = nullptr;
  QComboBox* pollInterval_ = nullptr;
  QLineEdit *recheckDays_ = nullptr, *hashSalt_ = nullptr, *earliestDate_ = nullptr, *idPrefix_ = nullptr;
  QComboBox* gaSource_ = nullptr;
  QCheckBox* fullHistory_ = nullptr;
  QLabel* saveStatus_ = nullptr;
  QPushButton *save_ = nullptr, *close_ = nullptr;
  QPointer<QMessageBox> restartNotice_;
  bool loading_ = false;

  Context ctx_;
  Context::CancelFunc cancel_;
  std::vector<std::thread> workers_;
};

// Runs the window until it closes (the "--settings" switch): one per user at a
// time, "The settings window is already open." otherwise. Returns whether a
// save succeeded.
bool RunSettings();

}  // namespace tandril::ui

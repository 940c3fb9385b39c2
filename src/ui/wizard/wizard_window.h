// The wizard's window: header with the logo and the step title, the step in a
// scrolling body, and the footer with Cancel, Back and Continue/Finish.
// Background work (kept-key check, registration, shop-size probe, saving and
// the service restart) runs on threads of its own and hands its results to the
// GUI thread; a result that arrives after the window is gone is dropped.
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "ui/widgets/importance.h"
#include "ui/wizard/wizard.h"
#include "ui/wizard/wizard_config.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolBox;

namespace tandril::ui {

class WizardWindow : public QWidget {
  Q_OBJECT

 public:
  explicit WizardWindow(WizardEnv env, QWidget* parent = nullptr);
  ~WizardWindow() override;

  // Offers the kept key (after a background check) and shows a pending registration.
  void Start();
  void showStep(int i);
  int step() const { return step_; }
  // Empty until the window closed: true when the configuration was saved.
  std::optional<bool> completion() const { return completion_; }
  // The key the wizard holds (registered or kept); empty until then.
  const std::string& apiKey() const { return apiKey_; }
  const std::string& appID() const { return appID_; }
  // Background tasks that have not reported back yet.
  int busy() const { return pending_; }

 signals:
  void finished(bool completed);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* buildStep1();
  QWidget* buildStep2();
  QWidget* buildStep3();
  void updateNext();
  // The registration status line, scrolled into view.
  void showStatus(const QString& text, Importance importance);
  void onRegister();
  void onNext();
  void onBack();
  void onCancel();
  void offerKeptKey(const std::string& appID, const std::string& key, const std::string& code);
  void probeShopSize();
  void refreshEstimate();
  void finish();
  WizardChoices choices() const;
  void errorBox(const std::string& text);
  void infoBox(const std::string& title, const std::string& text);

  // Runs `work` on a thread of its own, then `done` with its result on the GUI
  // thread while the window exists.
  template <typename Work, typename Done>
  void background(Work work, Done done);

  WizardEnv env_;
  Context root_ = Context::Background();
  Context::CancelFunc cancelAll_;
  Context::CancelFunc cancelReg_;
  std::map<int, std::thread> threads_;
  int lastTask_ = 0;
  int pending_ = 0;

  std::string apiKey_, challengeCode_, appID_;
  int64_t shopSize_ = 0;
  int probeSeq_ = 0;
  int regSeq_ = 0;  // the registration whose status lines are shown
  int step_ = -1;
  bool finishing_ = false;
  std::optional<bool> completion_;

  std::array<QWidget*, 3> steps_{};
  QLabel* title_ = nullptr;
  QScrollArea* body_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;

  QLineEdit* jtlURL_ = nullptr;
  QPushButton* register_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* regStatus_ = nullptr;
  QToolBox* accordion_ = nullptr;
  QLineEdit* manualKey_ = nullptr;

  QLineEdit* veltraURL_ = nullptr;
  QLineEdit* token_ = nullptr;

  QComboBox* month_ = nullptr;
  QComboBox* year_ = nullptr;
  QCheckBox* fullHistory_ = nullptr;
  QLabel* estimate_ = nullptr;
  QComboBox* interval_ = nullptr;
  QComboBox* speed_ = nullptr;
};

}  // namespace tandril::ui

// The tray icon's image: idle, update, degraded (the idle image, without
// animation) or syncing, where a dot pulses through four frames.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "ui/tray/icon_mode.h"

namespace tandril::ui {

inline constexpr std::chrono::milliseconds iconRestPeriod{700};
inline constexpr std::chrono::milliseconds iconAnimationPeriod{200};
// A sync must have been reported this long before the icon animates, so a
// short cycle between two polls does not flicker.
inline constexpr std::chrono::seconds syncingShowDelay{2};

// The busy-*.ico frames of the folder in name order; empty when the folder or
// any frame cannot be read.
std::vector<QByteArray> SyncFrames(const QString& folder = QStringLiteral(":/tandril/tray-icon"));
// The image of a mode that does not animate: the update icon, else the idle
// icon (the application icon when that is unreadable).
QByteArray staticIcon(IconMode mode);
// Every size an .ico holds.
QIcon IconFromICO(const QByteArray& ico);

class IconController {
 public:
  using Setter = std::function<void(const QByteArray& ico)>;
  IconController(std::vector<QByteArray> frames, Setter set, const Clock& clock = SystemClock());

  void SetDegraded(bool v);
  void SetUpdateAvailable(bool v);
  // The first report of a sync starts the delay; a report of none ends it.
  void SetSyncing(bool v);

  // Degraded over syncing (after the delay) over update over idle.
  IconMode mode() const;
  // Puts the mode on screen: the next frame while syncing, else the mode's
  // image when it changed.
  void apply(IconMode mode);
  // One tick of the animation: applies the mode and returns when the next tick is due.
  std::chrono::milliseconds tick();

  // -1 before the first image.
  int applied() const { return applied_; }
  int appliedFrame() const { return appliedFrame_; }

 private:
  mutable std::mutex mu_;
  bool degraded_ = false, update_ = false, syncing_ = false;
  std::chrono::system_clock::time_point syncingSince_{};
  std::vector<QByteArray> frames_;
  Setter set_;
  const Clock& clock_;
  int applied_ = -1;
  int appliedFrame_ = -1;
  bool animating_ = false;
};

}  // namespace tandril::ui

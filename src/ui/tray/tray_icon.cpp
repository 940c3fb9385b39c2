/*
 * Picks the tray icon's image from three flags and hands it to a setter. The Set methods and mode
 * share those flags under the mutex, so reports may come from another thread. tick drives the
 * rest: it asks mode what should show, passes that to apply and returns the delay until its next
 * call. apply and tick touch the applied fields without the lock, so they belong on one thread.
 */
#include "ui/tray/tray_icon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <algorithm>

#include "logging/log.h"

namespace tandril::ui {

namespace {

QByteArray readResource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace

// One unreadable frame discards the whole set, and mode then passes over syncing. Names sort as
// text, so busy-10.ico would come before busy-2.ico.
std::vector<QByteArray> SyncFrames(const QString& folder) {
  QDir dir(folder);
  if (!dir.exists()) return {};
  std::vector<QByteArray> frames;
  for (const QString& name : dir.entryList({QStringLiteral("busy-*.ico")}, QDir::Files, QDir::Name)) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    frames.push_back(f.readAll());
  }
  return frames;
}

QByteArray staticIcon(IconMode mode) {
  if (mode == IconMode::Update) return readResource(QStringLiteral(":/tandril/icon_update.ico"));
  QByteArray idle = readResource(QStringLiteral(":/tandril/tray-icon/idle.ico"));
  if (!idle.isEmpty()) return idle;
  return readResource(QStringLiteral(":/tandril/icon.ico"));
}

QIcon IconFromICO(const QByteArray& ico) {
  QIcon icon;
  QBuffer buf;
  buf.setData(ico);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf, "ico");
  // A reported count of zero still gets one read. The reader already stands at the first image, so
  // only later ones need a jump.
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    QImage img = reader.read();
    if (!img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
  }
  return icon;
}

IconController::IconController(std::vector<QByteArray> frames, Setter set, const Clock& clock)
    : frames_(std::move(frames)), set_(std::move(set)), clock_(clock) {}

void IconController::SetDegraded(bool v) {
  std::lock_guard lock(mu_);
  degraded_ = v;
}

void IconController::SetUpdateAvailable(bool v) {
  std::lock_guard lock(mu_);
  update_ = v;
}

void IconController::SetSyncing(bool v) {
  std::lock_guard lock(mu_);
  // Only the first true stamps the time; restamping on each report would let frequent polls hold
  // the animation back.
  if (v && syncingSince_ == std::chrono::system_clock::time_point{}) syncingSince_ = clock_.Now();
  if (!v) syncingSince_ = {};
  syncing_ = v;
}

IconMode IconController::mode() const {
  std::lock_guard lock(mu_);
  if (degraded_) return IconMode::Degraded;
  if (syncing_ && !frames_.empty() && syncingSince_ != std::chrono::system_clock::time_point{} &&
      clock_.Now() - syncingSince_ >= syncingShowDelay)
    return IconMode::Syncing;
  if (update_) return IconMode::Update;
  return IconMode::Idle;
}

void IconController::apply(IconMode mode) {
  if (mode == IconMode::Syncing) {
    if (frames_.empty()) return;
    // With four frames, -1 leads to 0 and 3 wraps to 0.
    const int next = (appliedFrame_ + 1) % static_cast<int>(frames_.size());
    if (set_) set_(frames_[static_cast<size_t>(next)]);
    if (applied_ != static_cast<int>(IconMode::Syncing)) log::Debug("tray icon mode changed", {{"mode", "syncing"}});
    applied_ = static_cast<int>(IconMode::Syncing);
    appliedFrame_ = next;
    return;
  }
  if (static_cast<int>(mode) == applied_) return;
  QByteArray img = staticIcon(mode);
  // An unreadable image leaves the previous one up, yet the mode counts as applied and is not
  // tried again until it changes.
  if (!img.isEmpty() && set_) set_(img);
  log::Debug("tray icon mode changed", {{"mode", IconModeText(mode)}});
  applied_ = static_cast<int>(mode);
  // The next animation starts again at the first frame.
  appliedFrame_ = -1;
}

std::chrono::milliseconds IconController::tick() {
  const IconMode m = mode();
  apply(m);
  animating_ = m == IconMode::Syncing;
  return animating_ ? iconAnimationPeriod : iconRestPeriod;
}

}  // namespace tandril::ui

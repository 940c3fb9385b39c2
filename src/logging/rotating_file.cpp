/*
 * Appends records to a live file and moves it aside to a stamped backup before a write would pass
 * the size limit. Write opens the file when needed, rotates if the data does not fit, then
 * appends. A rotation closes, renames, reopens and then prunes and compresses the backups within
 * the same call, so the write that sets it off waits for all of it. The public writing, rotating
 * and closing methods take the one mutex, and the private steps they call expect it to be held
 * already.
 */
#include "logging/rotating_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include "logging/gzip_file.h"
#include "platform/utf8_path.h"

namespace tandril::log {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view gzExt = ".gz";
// Ten characters for the date, one for the T, eight for the time of day and four for the
// milliseconds. It has to change together with stamp and isStamp.
constexpr size_t stampLen = 23;  // 2024-05-01T13-04-05.000

// Colons are not allowed in Windows file names, hence the dashes in the time of day.
std::string stamp(const Time& t) {
  auto c = Civil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     c.nanos / 1000000);
}

// Checks the shape only: fixed marks at six positions and digits elsewhere, so month 99 would
// pass. This keeps files that merely share the prefix, such as tandril-old.log, from being pruned.
bool isStamp(std::string_view s) {
  if (s.size() != stampLen) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char want = 0;
    switch (i) {
      case 4:
      case 7:
      case 13:
      case 16:
        want = '-';
        break;
      case 10:
        want = 'T';
        break;
      case 19:
        want = '.';
        break;
    }
    if (want ? s[i] != want : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// The logger cannot log its own trouble through itself: it writes a record of the
// same layout to standard error instead.
void report(std::string_view msg, const fs::path& path, const tandril::Error& err) {
  std::string line = FormatRecord(NowLocal(), Level::Error, msg, {{"path", platform::PathText(path)}, {"err", err}});
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

tandril::Error fsError(std::string_view op, const fs::path& p, const std::error_code& ec) {
  return NewOsError(fmt::format("{} {}: {}", op, platform::PathText(p), ec.message()), ec.value());
}

}  // namespace

RotatingFile::RotatingFile(Options o) : opts_(std::move(o)), live_(platform::Utf8Path(opts_.path)) {
  if (opts_.maxBytes <= 0) opts_.maxBytes = defaultMaxBytes;
}

RotatingFile::~RotatingFile() { (void)Close(); }

fs::path RotatingFile::BackupName(const fs::path& live, const Time& when) {
  std::string name = platform::PathText(live.stem()) + "-" + stamp(when) + platform::PathText(live.extension());
  return live.parent_path() / platform::Utf8Path(name);
}

Time RotatingFile::nowLocal() const { return opts_.clock ? FromSystem(opts_.clock->Now()).Local() : NowLocal(); }

Status RotatingFile::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  if (!file_.IsOpen()) {
    if (auto st = openExistingOrNew(data.size()); !st) return st;
  }
  // With a limit of 100 bytes and 90 held, 10 more still fit and 11 more rotate. An empty file is
  // not rotated, so an oversized record is written whole instead of leaving empty backups.
  if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > opts_.maxBytes) {
    if (auto st = rotateLocked(); !st) {
      report("log rotation failed", live_, st.error());
      // rotateLocked closes the file before it renames, so a failed rename leaves nothing open.
      // Opening the live file again lets it grow past the limit but keeps the record.
      if (!file_.IsOpen()) {
        if (auto again = openAppend(); !again) return again;
      }
    }
  }
  // After a failure part of the data may be in the file and size_ no longer be right; closing
  // makes the next Write open it again and read its size.
  if (auto st = file_.Write(data); !st) {
    (void)file_.Close();
    return std::unexpected(
        Error::WrapWithMessage(fmt::format("write {}: {}", opts_.path, st.error().Message()), st.error()));
  }
  size_ += static_cast<int64_t>(data.size());
  return {};
}

void RotatingFile::WriteLine(std::string_view line) {
  if (auto st = Write(line); !st) {
    report("log write failed", live_, st.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

Status RotatingFile::Rotate() {
  std::lock_guard lk(mu_);
  return rotateLocked();
}

Status RotatingFile::Close() {
  std::lock_guard lk(mu_);
  return closeLocked();
}

Status RotatingFile::closeLocked() {
  if (!file_.IsOpen()) return {};
  size_ = 0;
  if (auto st = file_.Close(); !st)
    return Fail(Error::WrapWithMessage(fmt::format("close {}: {}", opts_.path, st.error().Message()), st.error()));
  return {};
}

Status RotatingFile::openAppend() {
  auto f = platform::OpenForAppend(platform::PathText(live_));
  if (!f) return Fail(f.error());
  auto sz = f->Size();
  // What the file already holds counts towards the limit; a size that cannot be read counts as 0.
  size_ = sz ? *sz : 0;
  file_ = std::move(*f);
  return {};
}

Status RotatingFile::openExistingOrNew(size_t writeLen) {
  millLocked();  // backups an earlier run left uncompressed or beyond the limits
  std::error_code ec;
  auto sz = fs::file_size(live_, ec);
  // The file an earlier run left may have no room for this write, so the fit is checked before
  // opening it.
  if (!ec && sz > 0 && static_cast<int64_t>(sz + writeLen) > opts_.maxBytes) {
    auto st = rotateLocked();
    // A successful rotation has already opened the new live file.
    if (st) return st;
    report("log rotation failed", live_, st.error());
    if (file_.IsOpen()) return {};
  }
  return openAppend();
}

fs::path RotatingFile::uniqueBackupName() const {
  // Two rotations within one millisecond must not overwrite each other: the later
  // one moves on to the next free millisecond, which keeps the names in order.
  Time when = nowLocal();
  for (;;) {
    fs::path name = BackupName(live_, when);
    std::error_code ec1, ec2;
    fs::path gz = name;
    gz += gzExt;
    // Both names are checked, because a compressed backup no longer exists under its plain name.
    // If the stamp ending in .000 is taken in either form, .001 is tried next.
    if (!fs::exists(name, ec1) && !fs::exists(gz, ec2)) return name;
    when = when.Add(std::chrono::milliseconds(1));
  }
}

Status RotatingFile::rotateLocked() {
  // Closed first, since Windows can refuse to rename an open file.
  if (auto st = closeLocked(); !st) return st;
  std::error_code ec;
  auto sz = fs::file_size(live_, ec);
  if (!ec && sz > 0) {
    fs::path backup = uniqueBackupName();
    fs::rename(live_, backup, ec);
    if (ec) return std::unexpected(fsError("rename", live_, ec));
  }
  // Opened before the backups are tidied. millLocked only reports its troubles, so a failed
  // compression does not count as a failed rotation.
  if (auto st = openAppend(); !st) return st;
  millLocked();
  return {};
}

void RotatingFile::millLocked() {
  fs::path dir = live_.parent_path();
  // A bare file name has no parent path, and the directory listing needs a real one.
  if (dir.empty()) dir = ".";
  const std::string prefix = platform::PathText(live_.stem()) + "-";
  const std::string ext = platform::PathText(live_.extension());

  struct Backup {
    bool plain = false;
    bool gz = false;
  };
  std::map<std::string, Backup> backups;  // by stamp, oldest first
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A link planted among the backups would have the service compress (and
    // so publish) the file it points at.
    std::error_code typeEc;
    if (!fs::is_regular_file(it->symlink_status(typeEc))) continue;
    std::string name = platform::PathText(it->path().filename());
    if (!name.starts_with(prefix)) continue;
    // For tandril-2024-05-01T13-04-05.000.log.gz, the prefix "tandril-" goes first, then ".gz",
    // then ".log", which leaves the stamp. The plain and compressed forms thus share one map entry
    // and count as one backup.
    std::string_view rest = std::string_view(name).substr(prefix.size());
    bool gz = false;
    if (rest.ends_with(gzExt)) {
      gz = true;
      rest.remove_suffix(gzExt.size());
    }
    if (!rest.ends_with(ext)) continue;
    rest.remove_suffix(ext.size());
    if (!isStamp(rest)) continue;
    auto& b = backups[std::string(rest)];
    (gz ? b.gz : b.plain) = true;
  }
  // A listing cut short may miss backups, so nothing is removed or compressed on the strength of
  // it.
  if (ec) {
    report("log backup listing failed", dir, fsError("list", dir, ec));
    return;
  }

  std::string cutoff;
  // Age goes by the stamp in the name, not by the file's own times. Seven days before
  // 2024-05-08T13-04-05.000 is 2024-05-01T13-04-05.000, and a backup with exactly that stamp
  // stays.
  if (opts_.maxAgeDays > 0) cutoff = stamp(nowLocal().Add(-std::chrono::hours(24) * opts_.maxAgeDays));

  int kept = 0;
  for (auto it = backups.rbegin(); it != backups.rend(); ++it) {  // newest first
    const auto& [when, b] = *it;
    fs::path plain = dir / platform::Utf8Path(prefix + when + ext);
    fs::path gz = plain;
    gz += gzExt;
    // The stamps have a fixed width, so text order is time order.
    bool tooMany = opts_.maxBackups > 0 && kept >= opts_.maxBackups;
    bool tooOld = !cutoff.empty() && when < cutoff;
    if (tooMany || tooOld) {
      // Both forms are tried whichever was seen; removing a file that does not exist is not an
      // error here.
      for (const auto& p : {plain, gz}) {
        std::error_code rmEc;
        if (fs::remove(p, rmEc); rmEc) report("log backup removal failed", p, fsError("remove", p, rmEc));
      }
      continue;
    }
    // Counted before compression, so a backup that fails to compress still takes one of the
    // places.
    ++kept;
    if (!b.plain) continue;
    // A plain copy beside a .gz means an earlier compression was cut short: redo it.
    if (auto st = GzipFile(plain, gz); !st) {
      report("log backup compression failed", plain, st.error());
      continue;
    }
    std::error_code rmEc;
    // The plain copy goes only once the .gz is complete. If its removal fails, the next pass finds
    // both and compresses again.
    if (fs::remove(plain, rmEc); rmEc) report("log backup removal failed", plain, fsError("remove", plain, rmEc));
  }
}

}  // namespace tandril::log

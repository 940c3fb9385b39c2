#include "platform/file_io.h"

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/temp_file.h"

namespace tandril::platform {

// Per system, in file_io_posix.cpp and file_io_win32.cpp: flushing a folder's
// entries to disk (nothing to do on Windows).
void syncDir(const std::string& dir);
// One folder: an existing real folder is fine, a link is refused, a missing one is created.
Status makeRealDir(const std::string& path);

// Moving and destroying are the same on every system; the rest is per system.
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)Close();
    h_ = o.h_;
    o.h_ = invalid;
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<std::string> ReadToEnd(File& f, const std::string& path) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto n = f.Read(buf, sizeof buf);
    if (!n) return Fail(Error::WrapWithMessage(fmt::format("read {}: {}", path, n.error().Message()), n.error()));
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

namespace {

std::string baseName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
  return path.substr(i);
}

Error stepError(WriteStep step, const std::string& dir, std::string tempPath, const Error& cause) {
  std::string text;
  switch (step) {
    case WriteStep::create:
      text = fmt::format("create temp file in {}: {}", dir.empty() ? "." : dir, cause.Message());
      break;
    case WriteStep::write:
      text = fmt::format("write {}: {}", tempPath, cause.Message());
      break;
    case WriteStep::rename:
      text = fmt::format("rename {}: {}", tempPath, cause.Message());
      break;
  }
  return Error::WithDetail<WriteFailure>(std::move(text), WriteFailure{step, std::move(tempPath)}, cause);
}

}  // namespace

const Error& ErrUnsafePath() {
  static const Error e("refusing a link or a file of another user");
  return e;
}

const WriteFailure* FailedWrite(const Error& err) { return As<WriteFailure>(err); }

std::string ParentDir(const std::string& path) {
  size_t pos = path.size();
  while (pos > 0 && !IsPathSeparator(path[pos - 1])) --pos;
  if (pos == 0) return "";
  --pos;  // the separator
  // Keep the root of "/x", "\x" and "C:\x".
  if (pos == 0) return path.substr(0, 1);
#ifdef _WIN32
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);
#endif
  return path.substr(0, pos);
}

Result<std::string> MakeDirsBelow(const std::string& base, std::string_view sub) {
  if (auto st = MakeDirs(base); !st) return Fail(st.error());
  std::string path = base;
  while (!sub.empty()) {
    size_t end = 0;
    while (end < sub.size() && !IsPathSeparator(sub[end])) ++end;
    std::string_view segment = sub.substr(0, end);
    sub.remove_prefix(end < sub.size() ? end + 1 : end);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return Fail(fmt::format("refusing {} as a folder name", segment));
    path = JoinPath(path, segment);
    if (auto st = makeRealDir(path); !st) return Fail(st.error());
  }
  return path;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, std::string_view tempPattern) {
  const std::string dir = ParentDir(path);
  const std::string pattern = tempPattern.empty() ? baseName(path) + ".tmp-*" : std::string(tempPattern);
  auto tmp = TempFile::Create(dir, pattern);
  if (!tmp) return Fail(stepError(WriteStep::create, dir, "", tmp.error()));
  auto fail = [&](WriteStep step, const Error& cause) {
    tmp->Discard();
    return Fail(stepError(step, dir, tmp->Path(), cause));
  };
  if (auto st = tmp->SetMode(mode); !st) return fail(WriteStep::write, st.error());
  if (auto st = tmp->Write(data); !st) return fail(WriteStep::write, st.error());
  if (auto st = tmp->Sync(); !st) return fail(WriteStep::write, st.error());
  if (auto st = tmp->Close(); !st) return fail(WriteStep::write, st.error());
  if (auto st = ReplaceRename(tmp->Path(), path); !st) return fail(WriteStep::rename, st.error());
  // The rename itself reaches the disk with the folder; a failure here still
  // leaves a whole file under the name.
  syncDir(dir);
  return {};
}

}  // namespace tandril::platform

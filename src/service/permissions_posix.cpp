// The Linux form of the data directory's permissions (docs/operating-linux.md):
//
//   data directory   root:tandril  3775  members of "tandril" create files; the
//                                        sticky bit keeps them from deleting or
//                                        renaming what others own; new entries
//                                        get the group (set-group-id)
//   tenant folders   root:tandril  3775  the same, for the command and trigger files
//   config.yaml      group tandril, group-writable, for the settings window
//   updates          root:root     0755  nobody else can put an installer there
//
// Every change goes through a descriptor opened without following symbolic
// links: a desktop user could otherwise replace config.yaml by a link to a
// system file and have the installer, running as root, open that file up.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/errno_error.h"
#include "core/text.h"
#include "datadir/layout.h"
#include "logging/log.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "service/permissions.h"

namespace tandril::service {

namespace {

constexpr mode_t sharedDirMode = 03775;
constexpr mode_t updatesDirMode = 0755;

std::optional<gid_t> lookupGroup(const std::string& name) {
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

// Opens an entry for changing its owner and mode, refusing symbolic links.
Result<int> openNoFollow(const std::string& path, bool directory) {
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  return fd;
}

// Owner and mode of one folder; uid or gid -1 leaves that part, no mode leaves the mode.
Status setDir(const std::string& path, uid_t uid, gid_t gid, std::optional<mode_t> mode) {
  auto fd = openNoFollow(path, true);
  if (!fd) return Fail(fd.error());
  Status st;
  if (::fchown(*fd, uid, gid) != 0)
    st = Fail(ErrnoError("chown", path, errno));
  else if (mode && ::fchmod(*fd, *mode) != 0)
    st = Fail(ErrnoError("chmod", path, errno));
  ::close(*fd);
  return st;
}

class posixPermissions final : public DataDirPermissions {
 public:
  explicit posixPermissions(const PermissionOptions& o)
      : o_(o), runner_(o.runner ? *o.runner : platform::SystemProcessRunner()) {}

  Status Apply(const std::string& dataDir) override {
    if (auto st = platform::MakeDirs(dataDir); !st)
      return FailWrap(st.error(), fmt::format("create data dir {}", dataDir));
    const gid_t gid = desktopGroup();
    const uid_t owner = static_cast<uid_t>(o_.owner);
    if (auto st = setDir(dataDir, owner, gid, std::nullopt); !st)
      log::Warn("failed to set data dir owner", {{"err", st.error()}, {"output", ""}});
    if (auto st = shareTree(dataDir, gid); !st) return FailWrap(st.error(), "set data dir permissions");
    if (auto st = GrantConfigWritable(dataDir); !st)
      log::Warn("failed to make config.yaml writable for the settings UI", {{"err", st.error()}});

    const std::string updates = platform::JoinPath(dataDir, updatesDirName);
    std::error_code ec;
    std::filesystem::remove_all(updates, ec);
    if (::mkdir(updates.c_str(), updatesDirMode) != 0)
      return Fail(Wrap(ErrnoError("mkdir", updates, errno), "create the updates directory"));
    // The new folder took the data directory's group and set-group-id bit.
    auto fd = openNoFollow(updates, true);
    if (!fd) return FailWrap(fd.error(), "set the updates directory owner");
    Status st;
    if (::fchown(*fd, owner, 0) != 0)
      st = Fail(Wrap(ErrnoError("chown", updates, errno), "set the updates directory owner"));
    else if (::fchmod(*fd, updatesDirMode) != 0)
      st = Fail(Wrap(ErrnoError("chmod", updates, errno), "tighten the updates directory permissions"));
    ::close(*fd);
    return st;
  }

  Status GrantConfigWritable(const std::string& dataDir) override {
    const std::string path = platform::JoinPath(dataDir, configFileName);
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0) {
      if (errno == ENOENT) return {};
      return Fail(Wrap(ErrnoError("lstat", path, errno), fmt::format("stat {}", path)));
    }
    auto grant = [&](Error err) { return Fail(Wrap(err, fmt::format("grant group write on {}", path))); };
    if (!S_ISREG(lst.st_mode)) return grant(Error("not a regular file"));
    auto gid = lookupGroup(o_.group);
    if (!gid) return grant(Error(fmt::format("group {} does not exist", Quote(o_.group))));
    auto fd = openNoFollow(path, false);
    if (!fd) return grant(fd.error());
    struct stat st {};
    Status result;
    if (::fstat(*fd, &st) != 0)
      result = grant(ErrnoError("stat", path, errno));
    else if (!S_ISREG(st.st_mode) || st.st_nlink != 1)  // a hard link could be a system file
      result = grant(Error("not a single regular file"));
    else if (::fchown(*fd, static_cast<uid_t>(-1), *gid) != 0)
      result = grant(ErrnoError("chown", path, errno));
    else if (::fchmod(*fd, (st.st_mode & 07777) | 0660) != 0)
      result = grant(ErrnoError("chmod", path, errno));
    ::close(*fd);
    return result;
  }

 private:
  // The desktop users' group, created when missing; root's group when there is none.
  gid_t desktopGroup() {
    if (auto g = lookupGroup(o_.group)) return *g;
    if (o_.createGroup) {
      std::string output;
      if (auto st = platform::RunForOutput(runner_, {"groupadd", "--system", o_.group}, output); !st)
        log::Warn("failed to create the group of the desktop users",
                  {{"group", o_.group}, {"err", st.error()}, {"output", output}});
      if (auto g = lookupGroup(o_.group)) return *g;
    }
    log::Warn("desktop users cannot write to the data directory: their group is missing", {{"group", o_.group}});
    return 0;
  }

  // The data directory and its folders except "updates" and "logs" (tenants).
  Status shareTree(const std::string& dataDir, gid_t gid) {
    if (auto st = setDir(dataDir, static_cast<uid_t>(-1), gid, sharedDirMode); !st) return st;
    DIR* d = ::opendir(dataDir.c_str());
    if (!d) return Fail(ErrnoError("open", dataDir, errno));
    Status result;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == updatesDirName || name == datadir::logsDirName) continue;
      std::string path = platform::JoinPath(dataDir, name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (auto s = setDir(path, static_cast<uid_t>(-1), gid, sharedDirMode); !s) {
        result = s;
        break;
      }
    }
    ::closedir(d);
    return result;
  }

  PermissionOptions o_;
  platform::ProcessRunner& runner_;
};

}  // namespace

std::unique_ptr<DataDirPermissions> NewDataDirPermissions(const PermissionOptions& options) {
  return std::make_unique<posixPermissions>(options);
}

Status setDataDirACLs(const std::string& dataDir) { return NewDataDirPermissions()->Apply(dataDir); }
Status GrantConfigWritable(const std::string& dataDir) { return NewDataDirPermissions()->GrantConfigWritable(dataDir); }

Status ShareWithDesktopUsers(const std::string& dir) {
  auto gid = lookupGroup(desktopGroupName);
  if (!gid) return {};  // not installed with a desktop group: nobody to share with
  return setDir(dir, static_cast<uid_t>(-1), *gid, sharedDirMode);
}

}  // namespace tandril::service

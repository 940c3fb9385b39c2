// Permissions of the data directory: the service account may change
// everything; signed-in users may read everything and create new files (the
// tray's command and trigger files) but not change files others created; the
// desktop user may change config.yaml (the settings window); and only
// administrators and the service may put files into "updates", where
// installers are downloaded.
//
// Windows: icacls with inheritable entries. Linux (see docs/operating-linux.md):
// owner root, group "tandril" for the desktop users, set-group-id and sticky
// bits on the shared folders, "updates" owned by root alone.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "datadir/layout.h"
#include "platform/child_process.h"

namespace tandril::service {

using datadir::configFileName;
using datadir::updatesDirName;
// Linux: the group whose members are the desktop users of the service.
inline constexpr const char* desktopGroupName = "tandril";

class DataDirPermissions {
 public:
  virtual ~DataDirPermissions() = default;
  // Creates the directory when missing, sets its permissions, makes config.yaml
  // writable for the desktop user and recreates an empty "updates" folder.
  virtual Status Apply(const std::string& dataDir) = 0;
  // Lets the desktop user change config.yaml; nothing to do when it does not exist.
  virtual Status GrantConfigWritable(const std::string& dataDir) = 0;
};

struct PermissionOptions {
  platform::ProcessRunner* runner = nullptr;  // icacls (Windows), groupadd (Linux); the system's when null
  // Linux only.
  std::string group = desktopGroupName;
  bool createGroup = true;  // with groupadd when it is missing
  unsigned owner = 0;       // the service account's user id
};
std::unique_ptr<DataDirPermissions> NewDataDirPermissions(const PermissionOptions& options = {});

// With the system's tools.
Status setDataDirACLs(const std::string& dataDir);
Status GrantConfigWritable(const std::string& dataDir);

// Linux: a folder the service creates in the data directory (a tenant's) gets
// the data directory's sharing, so that desktop users can drop command files
// into it. Windows: nothing to do, the folder inherits the rights.
Status ShareWithDesktopUsers(const std::string& dir);

}  // namespace tandril::service

// The data directory's permissions with icacls, exactly in this order:
//   1 data directory  /setowner *S-1-5-32-544
//   2 data directory  /inheritance:r, full control for Local System and
//                     Administrators, modify for Network Service, read and
//                     add files (no changing others') for Authenticated Users
//   3 config.yaml     modify for Interactive users (only when it exists)
//   4 updates         emptied and created anew, /setowner ... /T
//   5 updates         as 2, but Authenticated Users may only read
#include <filesystem>

#include <fmt/format.h>

#include "logging/log.h"
#include "platform/env.h"
#include "platform/utf8_path.h"
#include "service/permissions.h"

namespace tandril::service {

namespace fs = std::filesystem;

namespace {

// The leading * tells icacls that a SID follows, not an account name. SIDs are the same on each
// Windows installation, while names such as Administrators change with the system's language.
constexpr const char* ownerAdministrators = "*S-1-5-32-544";

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// With prefix "icacls failed", an error "exit status 5" and the output "Access is denied." plus a
// line end, the message is "icacls failed: exit status 5 (output: Access is denied.)".
Error withOutput(std::string_view prefix, const Error& err, const std::string& output) {
  return Error::WrapWithMessage(fmt::format("{}: {} (output: {})", prefix, err.Message(), trimmed(output)), err);
}

Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return NewOsError(fmt::format("{} {}: {}", op, path, ec.message()), ec.value());
}

class icaclsPermissions final : public DataDirPermissions {
 public:
  // The runner is held by reference, so one passed in the options must outlive this object. The
  // group and owner options have no effect here.
  explicit icaclsPermissions(const PermissionOptions& o)
      : runner_(o.runner ? *o.runner : platform::SystemProcessRunner()) {}

  Status Apply(const std::string& dataDir) override {
    std::error_code ec;
    fs::create_directories(platform::Utf8Path(dataDir), ec);
    if (ec) return FailWrap(fsError("mkdir", dataDir, ec), fmt::format("create data dir {}", dataDir));

    std::string out;
    // An owner can normally rewrite an object's access list whatever its entries say, so ownership
    // moves away from whoever created the directory. A failure is only logged, and the entries are
    // still set.
    if (auto st = icacls({dataDir, "/setowner", ownerAdministrators}, out); !st)
      log::Warn("failed to set data dir owner", {{"err", st.error()}, {"output", trimmed(out)}});
    // /inheritance:r drops what the parent folder passed down. (OI) and (CI) hand each entry on to
    // files and subfolders, which is how folders made later get their rights.
    if (auto st =
            icacls({dataDir, "/inheritance:r", "/grant", "*S-1-5-18:(OI)(CI)F", "/grant", "*S-1-5-32-544:(OI)(CI)F",
                    "/grant", "*S-1-5-20:(OI)(CI)M", "/grant", "*S-1-5-11:(OI)(CI)(RX,WD)"},
                   out);
        !st)
      return Fail(withOutput("icacls failed", st.error(), out));
    if (auto st = GrantConfigWritable(dataDir); !st)
      log::Warn("failed to make config.yaml writable for the settings UI", {{"err", st.error()}});

    const std::string updates = platform::JoinPath(dataDir, updatesDirName);
    fs::remove_all(platform::Utf8Path(updates), ec);
    fs::create_directory(platform::Utf8Path(updates), ec);
    if (ec) return FailWrap(fsError("mkdir", updates, ec), "create the updates directory");
    // Fatal here, unlike for the data directory: a different owner could give itself write access
    // to the installers' folder.
    if (auto st = icacls({updates, "/setowner", ownerAdministrators, "/T"}, out); !st)
      return Fail(withOutput("set the updates directory owner", st.error(), out));
    // The new folder starts with the data directory's entries. Without /inheritance:r the
    // inherited WD would still let Authenticated Users add files, whatever the narrower (RX) says.
    if (auto st =
            icacls({updates, "/inheritance:r", "/grant", "*S-1-5-18:(OI)(CI)F", "/grant", "*S-1-5-32-544:(OI)(CI)F",
                    "/grant", "*S-1-5-20:(OI)(CI)M", "/grant", "*S-1-5-11:(OI)(CI)(RX)"},
                   out);
        !st)
      return Fail(withOutput("tighten the updates directory ACL", st.error(), out));
    return {};
  }

  Status GrantConfigWritable(const std::string& dataDir) override {
    const std::string path = platform::JoinPath(dataDir, configFileName);
    std::error_code ec;
    auto status = fs::status(platform::Utf8Path(path), ec);
    // Tested before ec, because status can set ec for a missing path too.
    if (status.type() == fs::file_type::not_found) return {};
    if (ec) return FailWrap(fsError("stat", path, ec), fmt::format("stat {}", path));
    std::string out;
    // The path is a file, so the entry needs no (OI)(CI); the inherited entries stay beside it.
    if (auto st = icacls({path, "/grant", "*S-1-5-4:(M)"}, out); !st)
      return Fail(withOutput(fmt::format("icacls grant on {}", path), st.error(), out));
    return {};
  }

 private:
  Status icacls(std::vector<std::string> args, std::string& output) {
    args.insert(args.begin(), "icacls");
    return platform::RunForOutput(runner_, args, output);
  }

  platform::ProcessRunner& runner_;
};

}  // namespace

std::unique_ptr<DataDirPermissions> NewDataDirPermissions(const PermissionOptions& options) {
  return std::make_unique<icaclsPermissions>(options);
}

Status setDataDirACLs(const std::string& dataDir) { return NewDataDirPermissions()->Apply(dataDir); }
Status GrantConfigWritable(const std::string& dataDir) { return NewDataDirPermissions()->GrantConfigWritable(dataDir); }

// New folders inherit the data directory's entries.
Status ShareWithDesktopUsers(const std::string&) { return {}; }

}  // namespace tandril::service

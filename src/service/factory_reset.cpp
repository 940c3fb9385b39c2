/*
 * Empties the data directory while carrying the tenants' JTL API keys across the wipe in a small
 * YAML file. FactoryReset drives the sequence: stop the service, gather keys from the
 * configuration and from an earlier kept file, merge them, write the result, wipe around it, then
 * re-apply permissions. The order matters, because the keys must be on disk before the first
 * deletion. Errors up to the write of the kept file end the reset with nothing deleted, except
 * unreadable key sources, which are logged and skipped; later errors are collected in the returned
 * Removal.
 */
#include "service/factory_reset.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "config/config.h"
#include "config/yaml_text.h"
#include "core/text.h"
#include "logging/log.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"

namespace tandril::service {

namespace fs = std::filesystem;

namespace {

Error fsError(std::string_view op, const fs::path& p, const std::error_code& ec) {
  return NewOsError(fmt::format("{} {}: {}", op, platform::PathText(p), ec.message()), ec.value());
}

// The path without redundant separators and dot elements (and no trailing separator).
fs::path cleaned(const std::string& path) {
  // Normalizing "/srv/x/../data/" gives "/srv/data/", whose filename is empty, so the parent step
  // below yields "/srv/data". A bare root has no relative part and stays as it is.
  fs::path p = platform::Utf8Path(path).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Quotes a value that plain YAML could read as another type, so that it comes back as the same
// string.
void put(YAML::Emitter& e, const char* key, const std::string& value) {
  e << YAML::Key << key << YAML::Value;
  if (config::LooksTyped(value))
    e << YAML::DoubleQuoted << value;
  else
    e << value;
}

// A missing key and an explicit null both read as an empty string. A list or mapping in its place
// makes as() throw, which unmarshal turns into a failure.
std::string text(const YAML::Node& map, const char* key) {
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) return "";
  return n.as<std::string>();
}

Result<std::string> marshal(const KeptJTLCredentials& kept) try {
  YAML::Emitter e;
  e << YAML::BeginMap;
  put(e, "note", kept.Note);
  e << YAML::Key << "tenants" << YAML::Value << YAML::BeginSeq;
  for (const auto& t : kept.Tenants) {
    e << YAML::BeginMap;
    put(e, "tenantId", t.TenantID);
    put(e, "baseUrl", t.BaseURL);
    put(e, "authType", t.AuthType);
    put(e, "appId", t.AppID);
    put(e, "appVersion", t.AppVersion);
    put(e, "apiKey", t.APIKey);
    put(e, "challengeCode", t.ChallengeCode);
    e << YAML::EndMap;
  }
  e << YAML::EndSeq << YAML::EndMap;
  // The emitter records misuse in its state instead of throwing, so it has to be asked before the
  // text is used.
  if (!e.good()) return Fail(e.GetLastError());
  return std::string(e.c_str()) + "\n";
} catch (const std::exception& ex) {
  return Fail(ex.what());
}

Result<KeptJTLCredentials> unmarshal(std::string_view data) try {
  KeptJTLCredentials kept;
  // A new KeptJTLCredentials starts with the standard note; clearing it makes the result show only
  // what the document holds.
  kept.Note.clear();
  YAML::Node root = YAML::Load(std::string(data));
  // An empty document is valid and gives no tenants, unlike one whose root is a scalar or a list.
  if (!root || root.IsNull()) return kept;
  if (!root.IsMap()) return Fail("the document is not a mapping");
  kept.Note = text(root, "note");
  const YAML::Node tenants = root["tenants"];
  if (tenants && !tenants.IsNull()) {
    if (!tenants.IsSequence()) return Fail("tenants is not a list");
    for (const auto& n : tenants) {
      if (!n.IsMap()) return Fail("a tenant entry is not a mapping");
      // The initializer fills KeptJTLTenant by position, so this order must follow the struct's
      // field order.
      kept.Tenants.push_back({text(n, "tenantId"), text(n, "baseUrl"), text(n, "authType"), text(n, "appId"),
                              text(n, "appVersion"), text(n, "apiKey"), text(n, "challengeCode")});
    }
  }
  return kept;
} catch (const std::exception& ex) {
  return Fail(ex.what());
}

}  // namespace

Removal WipeDataDir(const std::string& dataDir, const std::set<std::string>& keep) {
  if (dataDir.empty()) return {{}, Error("refusing to wipe an empty path")};
  if (!platform::Utf8Path(dataDir).is_absolute())
    return {{}, Error(fmt::format("refusing to wipe {}: not an absolute path", Quote(dataDir)))};
  const fs::path clean = cleaned(dataDir);
  std::error_code ec;
  auto st = fs::status(clean, ec);
  if (ec) return {{}, Wrap(fsError("stat", clean, ec), "stat data dir")};
  if (!fs::is_directory(st)) return {{}, Error(fmt::format("{} is not a directory", Quote(platform::PathText(clean))))};
  // Links are resolved before the root check, so a link that points to the root is refused as
  // well. When the data directory is itself a link, its target is emptied and the link stays.
  const fs::path resolved = fs::canonical(clean, ec);
  if (ec) return {{}, Wrap(fsError("resolve", clean, ec), "resolve symlinks")};
  if (resolved == "." || resolved == "\\" || resolved == resolved.root_path())
    return {{}, Error(fmt::format("refusing to wipe {}: not a data directory", Quote(dataDir)))};

  // The listing is finished before the first removal: the iterator never walks a directory that is
  // changing, and a read error returns with nothing deleted.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return {{}, Wrap(fsError("read", resolved, ec), "read data dir")};

  Removal r;
  std::vector<Error> errs;
  for (const auto& e : entries) {
    std::string name = platform::PathText(e.filename());
    // Only names directly inside the data directory are compared, and they must match exactly; a
    // file of the same name deeper down goes with its folder.
    if (keep.contains(name)) continue;
    // Each entry has its own error code, so one that fails does not stop the rest. A folder that
    // was only partly deleted is reported as an error, not as removed.
    std::error_code rec;
    fs::remove_all(e, rec);  // symbolic links are removed, never followed
    if (rec)
      errs.push_back(Wrap(fsError("remove", e, rec), fmt::format("remove {}", name)));
    else
      r.removed.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting gives callers a stable list.
  std::sort(r.removed.begin(), r.removed.end());
  if (!errs.empty()) r.err = errs.size() == 1 ? errs.front() : Join(errs);
  return r;
}

Result<std::optional<KeptJTLCredentials>> ReadJTLCredentials(const std::string& configPath) {
  auto cfg = config::Load(configPath);  // a missing file gives no tenants
  if (!cfg) return FailWrap(cfg.error(), "load config for credential preservation");
  KeptJTLCredentials kept;
  for (const auto& t : cfg->Tenants) {
    // Without an API key the other fields have nothing irreplaceable to preserve, so the tenant is
    // left out.
    if (t.JTL.APIKey.empty()) continue;
    kept.Tenants.push_back(
        {t.ID, t.JTL.BaseURL, t.JTL.AuthType, t.JTL.AppID, t.JTL.AppVersion, t.JTL.APIKey, t.JTL.ChallengeCode});
  }
  if (kept.Tenants.empty()) return std::optional<KeptJTLCredentials>();
  return std::optional<KeptJTLCredentials>(std::move(kept));
}

Status WriteJTLCredentials(const std::string& dataDir, const std::optional<KeptJTLCredentials>& kept) {
  // With nothing to keep, a file that already exists is left untouched here; the wipe decides its
  // fate.
  if (!kept || kept->Tenants.empty()) return {};
  auto data = marshal(*kept);
  if (!data) return FailWrap(data.error(), "marshal kept JTL credentials");
  const std::string path = platform::JoinPath(dataDir, keptCredentialsFileName);
  // Readable for the desktop users' group (the data directory's set-group-id
  // bit gives the file that group) and nobody else, from the start: the setup
  // wizard runs as a desktop user and offers the keys back. The same users may
  // read config.yaml with the same keys. Never written through a link.
  if (auto st = platform::WriteFileAtomic(path, *data, 0640); !st)
    return FailWrap(st.error(), fmt::format("write {}", path));
  return {};
}

Result<KeptJTLCredentials> ParseKeptJTLCredentials(std::string_view data) { return unmarshal(data); }

Result<std::optional<KeptJTLCredentials>> LoadKeptJTLCredentials(const std::string& dataDir) {
  auto data = platform::ReadFileIfExists(platform::JoinPath(dataDir, keptCredentialsFileName));
  if (!data) return Fail(data.error());
  // The outer Result tells whether reading worked, the inner optional whether the file exists. A
  // missing file is therefore a success without a value.
  if (!*data) return std::optional<KeptJTLCredentials>();
  auto kept = unmarshal(**data);
  if (!kept) return FailWrap(kept.error(), fmt::format("parse {}", keptCredentialsFileName));
  if (kept->Tenants.empty()) return std::optional<KeptJTLCredentials>();
  return std::optional<KeptJTLCredentials>(std::move(*kept));
}

std::optional<KeptJTLCredentials> MergeKeptCredentials(const std::optional<KeptJTLCredentials>& first,
                                                       const std::optional<KeptJTLCredentials>& second) {
  // The merged set gets the standard note; the notes of both inputs are dropped.
  KeptJTLCredentials out;
  std::set<std::string> seen;
  for (const auto* k : {&first, &second}) {
    if (!*k) continue;
    for (const auto& t : (*k)->Tenants)
      if (seen.insert(t.TenantID).second) out.Tenants.push_back(t);
  }
  if (out.Tenants.empty()) return std::nullopt;
  return out;
}

Removal FactoryReset(const std::string& dataDir, Controller& control, DataDirPermissions& permissions,
                     const WipeFunc& wipe) {
  // WipeDataDir makes the same check, but by then the service would be stopped and a directory
  // created relative to the working directory.
  if (!platform::Utf8Path(dataDir).is_absolute())
    return {{},
            Error(fmt::format("refusing to factory reset {}: not an absolute path (is {} set?)", Quote(dataDir),
                              Texts().programData))};

  if (auto st = control.StopAndWait(serviceStopTimeout); !st) {
    // Only a service that is not installed lets the reset go on; after any other stop failure it
    // might still be using the files.
    if (!HasOsError(st.error(), errServiceDoesNotExist)) return {{}, Wrap(st.error(), "stop service")};
    log::Warn("factory reset: service is not installed, continuing with the wipe");
  }
  // A service started by hand is no business of the service manager, and its
  // database must not be deleted under it.
  if (control.QueryLiveness() == datadir::LivenessRunning)
    return {
        {},
        Error(fmt::format("refusing to factory reset {}: a Tandril service is still running on it", Quote(dataDir)))};
  log::Info("factory reset: service stopped", {{"dataDir", dataDir}});

  // WipeDataDir fails on a directory that does not exist. Creating it first lets a reset of a
  // missing directory succeed with zero entries removed.
  if (auto st = platform::MakeDirs(dataDir); !st) return {{}, Wrap(st.error(), "ensure data dir")};

  // This must come before the wipe, which deletes the configuration file.
  auto fromConfig = ReadJTLCredentials(platform::JoinPath(dataDir, configFileName));
  if (!fromConfig) {
    log::Warn("factory reset: could not preserve the JTL credentials, they will be lost",
              {{"err", fromConfig.error()}});
    // An unreadable configuration does not block the reset; it just contributes no keys to the
    // merge.
    fromConfig = std::optional<KeptJTLCredentials>();
  }
  // The keys an earlier reset kept are still the only copy while the wizard has
  // not run: they are carried over, not wiped.
  auto earlier = LoadKeptJTLCredentials(dataDir);
  if (!earlier) {
    log::Warn("factory reset: could not carry over the JTL credentials of an earlier reset, they will be lost",
              {{"err", earlier.error()}});
    earlier = std::optional<KeptJTLCredentials>();
  }
  // The configuration goes first, so for a tenant found in both, its current credentials win over
  // those an earlier reset kept.
  auto kept = MergeKeptCredentials(*fromConfig, *earlier);

  // The kept file is complete on disk before anything is deleted, and the wipe
  // leaves it: a crash or a full disk in between must not cost the only copy
  // of a key that JTL-Wawi never issues again.
  if (auto st = WriteJTLCredentials(dataDir, kept); !st) {
    log::Warn("factory reset: could not write the preserved JTL credentials", {{"err", st.error()}});
    return {{}, Wrap(st.error(), "nothing was deleted: the JTL credentials could not be preserved")};
  }
  if (kept)
    log::Info("factory reset: preserved JTL credentials for the setup wizard",
              {{"tenants", kept->Tenants.size()}, {"file", keptCredentialsFileName}});

  // The kept file is spared only if it was written just now. Without keys the set stays empty, and
  // a leftover kept file is wiped with everything else.
  std::set<std::string> keep;
  if (kept) keep.insert(keptCredentialsFileName);
  Removal r = wipe(dataDir, keep);
  log::Info(
      "factory reset: data dir wiped",
      {{"entries", r.removed.size()}, {"err", r.err ? std::optional<std::string>(r.err->Message()) : std::nullopt}});

  // A partly failed wipe still gets its permissions re-applied, and both errors can reach the
  // caller along with the removed names.
  std::vector<Error> errs;
  if (r.err) errs.push_back(*r.err);
  if (auto st = permissions.Apply(dataDir); !st) {
    log::Warn("factory reset: failed to re-apply data dir ACLs", {{"err", st.error()}});
    errs.push_back(Error::WrapWithMessage(
        fmt::format("data was wiped but the folder permissions could not be re-applied: {}\nRun \"{}\" as {} to "
                    "restore them",
                    st.error().Message(), Texts().installCommand, Texts().admin),
        st.error()));
  }
  // A single error is passed on unjoined; with none, r.err is already empty.
  if (errs.size() == 1)
    r.err = errs.front();
  else if (errs.size() > 1)
    r.err = Join(errs);
  return r;
}

// Builds the system's service manager and permissions, shares that one permissions object between
// the controller and the final re-apply, and uses the default WipeDataDir.
Removal FactoryReset(const std::string& dataDir) {
  auto manager = NewSystemServiceManager({.dataDir = dataDir, .runner = nullptr, .sysconfDir = {}});
  auto permissions = NewDataDirPermissions();
  Controller control(*manager, *permissions, dataDir);
  return FactoryReset(dataDir, control, *permissions);
}

}  // namespace tandril::service

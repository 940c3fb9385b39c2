// A stand-in for systemd on PATH: a "systemctl" script that keeps the unit's
// state in files and answers as the real one does (a unit is known when its
// file exists in $TANDRIL_SYSCONFDIR/systemd/system), plus "groupadd" and
// "pkexec" stand-ins. Every call is appended to state/calls.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::testing {

inline constexpr const char* fakeSystemctl = R"SH(#!/bin/sh
state="$FAKE_SYSTEMD_STATE"
units="$TANDRIL_SYSCONFDIR/systemd/system"
echo "systemctl $*" >> "$state/calls"
if [ -f "$state/slow-$1" ]; then sleep "$(cat "$state/slow-$1")"; fi
if [ -f "$state/fail-$1" ]; then cat "$state/fail-$1"; exit 1; fi
known() { [ -f "$units/$1" ]; }
case "$1" in
  show)
    if known "$3"; then echo "LoadState=loaded"; else echo "LoadState=not-found"; fi
    echo "ActiveState=$(cat "$state/active" 2>/dev/null || echo inactive)"
    echo "SubState=$(cat "$state/sub" 2>/dev/null || echo dead)"
    ;;
  start)
    known "$3" || { echo "Failed to start $3: Unit $3 not found." >&2; exit 5; }
    echo active > "$state/active"; echo running > "$state/sub"
    ;;
  stop)
    known "$3" || { echo "Failed to stop $3: Unit $3 not loaded." >&2; exit 5; }
    if [ -f "$state/stop-hangs" ]; then echo deactivating > "$state/active"; echo stop-sigterm > "$state/sub"
    else echo inactive > "$state/active"; echo dead > "$state/sub"; fi
    ;;
  enable|disable)
    known "$2" || { echo "Failed to $1 unit: Unit file $2 does not exist." >&2; exit 1; }
    echo "$1" > "$state/enabled"
    ;;
  daemon-reload|reset-failed) ;;
  *) echo "Unknown command verb $1." >&2; exit 1 ;;
esac
)SH";

inline constexpr const char* fakeGroupadd = R"SH(#!/bin/sh
echo "groupadd $*" >> "$FAKE_SYSTEMD_STATE/calls"
echo "groupadd: cannot lock /etc/group; try again later." >&2
exit 10
)SH";

// Exits with $FAKE_PKEXEC_EXIT (default 0) after noting its arguments.
inline constexpr const char* fakePkexec = R"SH(#!/bin/sh
echo "pkexec $*" >> "$FAKE_SYSTEMD_STATE/calls"
exit "${FAKE_PKEXEC_EXIT:-0}"
)SH";

class FakeSystemd {
 public:
  FakeSystemd() {
    namespace fs = std::filesystem;
    fs::create_directories(bin());
    fs::create_directories(unitDir());
    fs::create_directories(state());
    WriteFile(bin() + "/systemctl", fakeSystemctl, 0755);
    WriteFile(bin() + "/groupadd", fakeGroupadd, 0755);
    WriteFile(bin() + "/pkexec", fakePkexec, 0755);
  }

  std::string bin() const { return dir_ / "bin"; }
  std::string etc() const { return dir_ / "etc"; }
  std::string unitDir() const { return etc() + "/systemd/system"; }
  std::string unitPath() const { return unitDir() + "/tandril.service"; }
  std::string state() const { return dir_ / "state"; }

  void InstallUnit(const std::string& text = "[Service]\nExecStart=/old/tandril --service\n") {
    WriteFile(unitPath(), text);
  }
  bool UnitExists() const { return std::filesystem::exists(unitPath()); }
  void SetState(const std::string& active, const std::string& sub) {
    WriteFile(state() + "/active", active + "\n");
    WriteFile(state() + "/sub", sub + "\n");
  }
  std::string Active() const {
    std::string s = ReadAll(state() + "/active");
    return s.empty() ? "inactive" : s.substr(0, s.find('\n'));
  }
  void StopHangs() { WriteFile(state() + "/stop-hangs", ""); }
  // The verb fails with exit status 1 and this output.
  void Fail(const std::string& verb, const std::string& output) { WriteFile(state() + "/fail-" + verb, output); }
  // The verb answers only after this many seconds.
  void Slow(const std::string& verb, int seconds) { WriteFile(state() + "/slow-" + verb, std::to_string(seconds)); }

  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::istringstream in(ReadAll(state() + "/calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // For a child process: NAME=value entries.
  std::vector<std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + bin() + ":" + (path ? path : "/usr/bin:/bin"), "FAKE_SYSTEMD_STATE=" + state(),
            "TANDRIL_SYSCONFDIR=" + etc()};
  }

  // For this process, while the value lives.
  class OnPath {
   public:
    explicit OnPath(const FakeSystemd& f)
        : path_("PATH", f.Env()[0].substr(5)),
          state_("FAKE_SYSTEMD_STATE", f.state()),
          etc_("TANDRIL_SYSCONFDIR", f.etc()) {}

   private:
    ScopedEnv path_, state_, etc_;
  };

 private:
  TempDir dir_;
};

}  // namespace tandril::testing

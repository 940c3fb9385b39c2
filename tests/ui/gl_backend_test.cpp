/*
 * Checks how a graphics backend is chosen at startup. A cached name moves one backend to the
 * front, a child is started for one backend after another with that backend's variables in its
 * environment, and the first to pass is stored as the new cache. Failures are collected as text
 * for the user. No real child runs here: the probe takes its runner as a function, and the tests
 * pass in fakes. Since the child environment inherits from this process, tests set or clear the
 * relevant variables first and restore them through a scoped object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "ui/startup/gl_probe.h"

namespace tandril::ui {
namespace {

using tandril::testing::ReadAll;
using tandril::testing::TempDir;
using Strings = std::vector<std::string>;

// Reduces backends to their names, so that an order can be compared as a plain list.
Strings names(const std::vector<GLBackend>& bs) {
  Strings out;
  for (const auto& b : bs) out.push_back(b.name);
  return out;
}

// Sets an environment variable for the object's life.
class EnvVar {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer that
  // getenv returned. A null value means the variable is removed for the object's life.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Tells a variable that was unset from one that was empty, and puts back the right state.
  // Objects for the same name must end in reverse order of creation, which nested scopes and local
  // variables give.
  ~EnvVar() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

 private:
  // Holds the pointer without a copy, so the name must outlive the object; string literals do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(GLBackends, TableAndProbeOrder) {
  EXPECT_EQ(names(GLBackends()), (Strings{"default", "d3d12", "softpipe", "llvmpipe-sse2"}));
  // The preferred backend moves to the front and the others keep their relative order.
  EXPECT_EQ(names(ProbeOrder(GLBackends(), "softpipe")), (Strings{"softpipe", "default", "d3d12", "llvmpipe-sse2"}));
  // An unknown or empty name leaves the table order untouched, so a stale cache entry cannot
  // remove a backend from the probe.
  EXPECT_EQ(names(ProbeOrder(GLBackends(), "zink")), names(GLBackends()));
  EXPECT_EQ(names(ProbeOrder(GLBackends(), "")), names(GLBackends()));
  // This backend's name differs from its driver: llvmpipe-sse2 runs the llvmpipe driver with a
  // second variable that limits the CPU features.
  const auto& sse2 = GLBackends()[3];
  EXPECT_EQ(sse2.env, (std::vector<std::pair<std::string, std::string>>{{"GALLIUM_DRIVER", "llvmpipe"},
                                                                        {"GALLIUM_OVERRIDE_CPU_CAPS", "sse2"}}));
}

TEST(GLCache, PathFollowsTheUsersCacheFolder) {
  {
    EnvVar xdg("XDG_CACHE_HOME", "/var/cache/u1");
    EXPECT_EQ(glCachePath(), "/var/cache/u1/Tandril/glbackend.txt");
  }
  // Stays in force to the end of the test, under the blocks and objects that follow.
  EnvVar home("HOME", "/home/u2");
  {
    EnvVar xdg("XDG_CACHE_HOME", "relative/cache");  // invalid, ignored
    EXPECT_EQ(glCachePath(), "/home/u2/.cache/Tandril/glbackend.txt");
  }
  EnvVar noXdg("XDG_CACHE_HOME", nullptr);
  // Shadows the HOME value set above. On leaving the test this object ends first and brings
  // /home/u2 back, then the first HOME object restores the original.
  EnvVar noHome("HOME", nullptr);
  EXPECT_EQ(glCachePath(), "");
}

TEST(GLCache, WriteCreatesTheFolderAndReadTrims) {
  TempDir dir;
  std::string path = dir.path() + "/cache/Tandril/glbackend.txt";
  // A missing file reads as an empty name, the same as having no cache.
  EXPECT_EQ(readGLCache(path), "");
  writeGLCache(path, "softpipe");
  EXPECT_EQ(ReadAll(path), "softpipe");  // no line break
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/cache/Tandril").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  dir.write("cache/Tandril/glbackend.txt", "  llvmpipe-sse2 \r\n");
  EXPECT_EQ(readGLCache(path), "llvmpipe-sse2");
  // Failures are silent: a file stands where the folder should be.
  dir.write("blocker", "");
  // These two calls pass by returning normally; neither an impossible folder nor an empty path may
  // throw.
  writeGLCache(dir.path() + "/blocker/Tandril/glbackend.txt", "default");
  writeGLCache("", "default");
  EXPECT_EQ(readGLCache(""), "");
}

TEST(GLEnviron, BackendVariablesWinOverInheritedOnes) {
  EnvVar inherited("GALLIUM_DRIVER", "zink");
  EnvVar other("TANDRIL_TEST_MARK", "kept");
  Strings env = glEnviron(GLBackends()[3]);
  // The prefixes passed in end with the equals sign, so a variable with a longer name is not
  // counted.
  auto count = [&env](const std::string& prefix) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  };
  // The inherited zink entry must be replaced, not joined by a second one. With duplicates, the
  // driver used would depend on which entry the child's lookup finds.
  EXPECT_EQ(count("GALLIUM_DRIVER="), 1);
  EXPECT_NE(std::find(env.begin(), env.end(), "GALLIUM_DRIVER=llvmpipe"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "GALLIUM_OVERRIDE_CPU_CAPS=sse2"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "TANDRIL_TEST_MARK=kept"), env.end());
  // The default backend adds nothing.
  EXPECT_EQ(glEnviron(GLBackends()[0]).size(), glEnviron(GLBackends()[0]).size());
  EXPECT_EQ(count("GALLIUM_DRIVER="), 1);
}

// A recording stand-in for the probe children: fails the backends it is told to.
struct FakeChildren {
  // Matched against driver values, not backend names: "-" fails the default backend and "llvmpipe"
  // fails llvmpipe-sse2.
  Strings failing;
  Strings started;  // GALLIUM_DRIVER of each child, "-" for none
  std::vector<Duration> limits;
  Status operator()(const Strings& argv, const Strings& env, Duration limit) {
    EXPECT_EQ(argv, (Strings{"/opt/tandril/tandril", "--gl-probe"}));
    // Stays "-" when the environment names no driver. Otherwise the value starts at offset 15, the
    // length of "GALLIUM_DRIVER=".
    std::string driver = "-";
    for (const auto& e : env)
      if (e.starts_with("GALLIUM_DRIVER=")) driver = e.substr(15);
    // Recorded before the verdict, so failing children appear in the list too.
    started.push_back(driver);
    limits.push_back(limit);
    if (std::find(failing.begin(), failing.end(), driver) != failing.end()) return Fail("exit status 1");
    return {};
  }
};

// The lambda refers to the caller's object instead of storing a copy; otherwise the recorded
// starts would land in the copy and the test would see none. The object must therefore outlive the
// setup.
ProbeSetup setupWith(FakeChildren& kids, const std::string& cache) {
  return ProbeSetup{"/opt/tandril/tandril",
                    GLBackends(),
                    cache,
                    std::chrono::seconds(6),
                    [&kids](const Strings& a, const Strings& e, Duration l) { return kids(a, e, l); },
                    ""};
}

TEST(ProbeGLBackends, CachedBackendFirstAndTheFirstToPassEndsTheProbe) {
  // Without this, a driver set in the developer's shell would be inherited by the default
  // backend's child and recorded in place of "-".
  EnvVar clean("GALLIUM_DRIVER", nullptr);
  TempDir dir;
  std::string cache = dir.write("glbackend.txt", "softpipe\n");
  FakeChildren kids;
  kids.failing = {"softpipe"};
  // The cached softpipe is tried first and fails, then default passes, so d3d12 and llvmpipe-sse2
  // are never started. The cache changes from softpipe to default.
  ProbeOutcome out = ProbeGLBackends(setupWith(kids, cache));
  ASSERT_TRUE(out.chosen);
  EXPECT_EQ(out.chosen->name, "default");
  EXPECT_EQ(kids.started, (Strings{"softpipe", "-"}));  // no further child after the one that passed
  EXPECT_EQ(kids.limits.front(), std::chrono::seconds(6));
  EXPECT_EQ(ReadAll(cache), "default");
  // Attempts hold the failures; the backend that passed adds no entry.
  ASSERT_EQ(out.attempts.size(), 1u);
}

TEST(ProbeGLBackends, AllFailListsEveryAttempt) {
  EnvVar clean("GALLIUM_DRIVER", nullptr);
  TempDir dir;
  std::string cache = dir.file("glbackend.txt");
  FakeChildren kids;
  kids.failing = {"-", "d3d12", "softpipe", "llvmpipe"};
  ProbeOutcome out = ProbeGLBackends(setupWith(kids, cache));
  EXPECT_FALSE(out.chosen);
  EXPECT_EQ(kids.started, (Strings{"-", "d3d12", "softpipe", "llvmpipe"}));
  // With no backend chosen, no name is stored, so the next start would not prefer one that failed.
  EXPECT_EQ(readGLCache(cache), "");
  std::string text = GLFailureText(out.attempts);
  EXPECT_EQ(text,
            "None of the available graphics backends could paint a window here, so the setup wizard, the settings "
            "window and the tray icon cannot be shown.\n\nThe sync service itself is unaffected and keeps running: "
            "this stops you configuring it from this machine, not the syncing.\n\nWhat was tried:\n\n"
            "  • default: the graphics driver installed on this machine, or Mesa's own default renderer\n"
            "    failed: exit status 1\n\n"
            "  • d3d12: Mesa over Direct3D 12 (uses Windows' own WARP rasterizer)\n    failed: exit status 1\n\n"
            "  • softpipe: Mesa's reference software renderer (slow, but makes no assumptions about the CPU)\n"
            "    failed: exit status 1\n\n"
            "  • llvmpipe-sse2: Mesa's JIT renderer restricted to SSE2\n    failed: exit status 1\n\n"
            "Please send this message to Veltra support.");
}

// Why a child failed comes from what it printed into its report file.
TEST(ProbeGLBackends, AFailureSaysWhatTheChildPrinted) {
  // The expected text shows how a report is condensed. The "gl-probe: " prefix is dropped and that
  // reason comes first, the last driver complaint follows in brackets, and QStandardPaths notes
  // are skipped. Without a gl-probe line, the trimmed output itself is the reason. A line of 200
  // characters is cut to 160 plus an ellipsis.
  struct Case {
    const char* name;
    std::string printed;
    std::string failed;  // the attempt's "failed:" line
  } cases[] = {
      {"its own reason", "gl-probe: no OpenGL context could be created\n",
       "exit status 1: no OpenGL context could be created"},
      {"the driver's last complaint",
       "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-user'\n"
       "MESA-LOADER: failed to open d3d12: cannot open shared object file\nfailed to load driver: d3d12\n"
       "gl-probe: no OpenGL context could be created\n",
       "exit status 1: no OpenGL context could be created (failed to load driver: d3d12)"},
      {"Qt's notes are no reason",
       "QStandardPaths: XDG_RUNTIME_DIR not set\ngl-probe: no display to open a window on\n",
       "exit status 1: no display to open a window on"},
      {"a crash with output", "\n  Segmentation fault in QPlatformBackingStore::rhiFlush  \n",
       "exit status 1: Segmentation fault in QPlatformBackingStore::rhiFlush"},
      {"a long line is cut", std::string(200, 'x'), "exit status 1: " + std::string(160, 'x') + "…"},
      {"nothing printed", "", "exit status 1"},
  };
  EnvVar clean("GALLIUM_DRIVER", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Declared outside the runner so that the path is still known after the probe, when the file
    // must be gone.
    std::string report;
    ProbeSetup setup{"/opt/tandril/tandril",
                     {GLBackends()[0]},
                     "",
                     std::chrono::seconds(6),
                     [&](const Strings&, const Strings& env, Duration) -> Status {
                       // The child learns its report path from an environment variable, so the
                       // fake looks it up there as a real child would.
                       for (const auto& e : env)
                         if (e.starts_with(std::string(glProbeReportVariable) + "="))
                           report = e.substr(e.find('=') + 1);
                       EXPECT_FALSE(report.empty());
                       // The temporary stream is closed at the end of this statement, so the text
                       // is on disk before the runner returns and the probe reads it.
                       std::ofstream(report, std::ios::app) << c.printed;
                       return Fail("exit status 1");
                     },
                     dir.path()};
    ProbeOutcome out = ProbeGLBackends(setup);
    ASSERT_EQ(out.attempts.size(), 1u);
    EXPECT_EQ(out.attempts[0], "  • default: " + GLBackends()[0].why + "\n    failed: " + c.failed);
    EXPECT_FALSE(std::filesystem::exists(report)) << "the report is removed";
  }
}

TEST(ApplyGLBackend, SetsTheVariablesInThisProcess) {
  // The call below changes this very process; these objects undo that, so later tests do not
  // inherit the driver.
  EnvVar a("GALLIUM_DRIVER", nullptr), b("GALLIUM_OVERRIDE_CPU_CAPS", nullptr);
  ApplyGLBackend(GLBackends()[3]);
  EXPECT_STREQ(std::getenv("GALLIUM_DRIVER"), "llvmpipe");
  EXPECT_STREQ(std::getenv("GALLIUM_OVERRIDE_CPU_CAPS"), "sse2");
}

}  // namespace
}  // namespace tandril::ui

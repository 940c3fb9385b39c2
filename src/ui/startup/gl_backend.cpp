#include "ui/startup/gl_backend.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/child_process.h"
#include "platform/env.h"
#include "ui/widgets/text_parse.h"

namespace tandril::ui {

namespace {

using envList = std::vector<std::pair<std::string, std::string>>;

// A Mesa renderer's variables. Qt for Windows draws with the installed driver
// (opengl32.dll) unless QT_OPENGL=software makes it load its software OpenGL,
// Mesa's opengl32sw.dll beside the executable: only then do the variables reach
// Mesa. Without that file such a backend fails its probe, and the user hears why.
envList mesa(envList vars) {
#ifdef _WIN32
  vars.insert(vars.begin(), {"QT_OPENGL", "software"});
#endif
  return vars;
}

}  // namespace

const std::vector<GLBackend>& GLBackends() {
  // "default" is the installed driver; on Windows Qt itself falls back to its
  // software OpenGL when that driver is too old.
  static const std::vector<GLBackend> table = {
      {"default", "the graphics driver installed on this machine, or Mesa's own default renderer", {}},
      {"d3d12", "Mesa over Direct3D 12 (uses Windows' own WARP rasterizer)", mesa({{"GALLIUM_DRIVER", "d3d12"}})},
      {"softpipe", "Mesa's reference software renderer (slow, but makes no assumptions about the CPU)",
       mesa({{"GALLIUM_DRIVER", "softpipe"}})},
      {"llvmpipe-sse2", "Mesa's JIT renderer restricted to SSE2",
       mesa({{"GALLIUM_DRIVER", "llvmpipe"}, {"GALLIUM_OVERRIDE_CPU_CAPS", "sse2"}})},
  };
  return table;
}

std::vector<GLBackend> ProbeOrder(const std::vector<GLBackend>& backends, const std::string& cached) {
  std::vector<GLBackend> out;
  for (const auto& b : backends)
    if (b.name == cached) out.push_back(b);
  for (const auto& b : backends)
    if (b.name != cached) out.push_back(b);
  return out;
}

std::string glCachePath() {
#ifdef _WIN32
  std::string base = platform::GetEnv("LOCALAPPDATA");
#else
  // A relative XDG_CACHE_HOME is invalid and ignored.
  std::string base = platform::GetEnv("XDG_CACHE_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = platform::GetEnv("HOME");
    base = home.empty() ? std::string() : platform::JoinPath(home, ".cache");
  }
#endif
  if (base.empty()) return {};
  return platform::JoinPath(platform::JoinPath(base, "Tandril"), "glbackend.txt");
}

std::string readGLCache(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return std::string(TrimSpace(ss.str()));
}

void writeGLCache(const std::string& path, const std::string& name) {
  if (path.empty()) return;
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
#ifndef _WIN32
  if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0755);
#else
  std::filesystem::create_directories(dir, ec);
#endif
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << name;
}

std::vector<std::string> glEnviron(const GLBackend& backend) {
  // A child reads the first of two entries of one name, so an inherited entry
  // that the backend sets is left out rather than followed by the new one.
  std::vector<std::string> env;
  for (auto& e : platform::CurrentEnvironment()) {
    bool overridden = false;
    for (const auto& kv : backend.env) overridden = overridden || e.starts_with(kv.first + "=");
    if (!overridden) env.push_back(std::move(e));
  }
  for (const auto& [k, v] : backend.env) env.push_back(k + "=" + v);
  return env;
}

void ApplyGLBackend(const GLBackend& backend) {
  for (const auto& [k, v] : backend.env) {
#ifdef _WIN32
    _putenv_s(k.c_str(), v.c_str());
#else
    ::setenv(k.c_str(), v.c_str(), 1);
#endif
  }
}

}  // namespace tandril::ui

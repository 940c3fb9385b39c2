// The OpenGL backends a window can be drawn with, the per-user cache of the one
// that worked last, and the environment a probe child of a backend runs with.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tandril::ui {

struct GLBackend {
  std::string name;
  std::string why;                                       // shown to the user when all fail
  std::vector<std::pair<std::string, std::string>> env;  // variables read by a Mesa driver
};

// default, d3d12, softpipe, llvmpipe-sse2, in the order they are tried.
const std::vector<GLBackend>& GLBackends();

// The backend named in the cache first (when it is one of them), then the others in order.
std::vector<GLBackend> ProbeOrder(const std::vector<GLBackend>& backends, const std::string& cached);

// "Tandril/glbackend.txt" in the user's cache folder; empty when there is none.
std::string glCachePath();
// The cached name with surrounding white space removed; empty when unreadable.
std::string readGLCache(const std::string& path);
// Failures are ignored: they cost one extra probe next time.
void writeGLCache(const std::string& path, const std::string& name);

// This process's environment followed by the backend's variables, which so win
// over inherited ones.
std::vector<std::string> glEnviron(const GLBackend& backend);

// Puts the backend's variables into this process's environment.
void ApplyGLBackend(const GLBackend& backend);

}  // namespace tandril::ui

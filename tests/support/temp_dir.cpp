#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

#include "support/files.h"

namespace tandril::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tandril-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + templ);
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = file(name);
  WriteFile(p, content);
  return p;
}

}  // namespace tandril::testing

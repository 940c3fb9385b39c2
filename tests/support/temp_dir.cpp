/*
 * Creates a uniquely named directory on construction, or throws, and removes the tree on
 * destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "support/files.h"

namespace tandril::testing {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp there: a random name, taken only when the folder did not exist yet.
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("tandril-test-" + std::to_string(rd() % 100000000u));
    std::error_code ec;
    // False without an error when the folder already exists, so a taken name leads to another try
    // instead of two tests sharing a folder.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created");
#else
  std::string templ = (std::filesystem::temp_directory_path() / "tandril-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, hence the writable string, and creates the folder in the
  // same step.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + templ);
  path_ = templ;
#endif
}

TempDir::~TempDir() {
  // With an error_code a failed removal is not thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = file(name);
  WriteFile(p, content);
  return p;
}

}  // namespace tandril::testing

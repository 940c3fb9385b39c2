// A fresh directory below the system's temp folder, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tandril::config::testing {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tandril-test-XXXXXX").string();
    if (char* p = ::mkdtemp(templ.data())) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  std::string write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets PROGRAMDATA for the lifetime of the object.
class ProgramData {
 public:
  explicit ProgramData(const std::string& value) {
    if (const char* old = std::getenv("PROGRAMDATA")) old_ = old, hadOld_ = true;
    ::setenv("PROGRAMDATA", value.c_str(), 1);
  }
  ~ProgramData() {
    if (hadOld_)
      ::setenv("PROGRAMDATA", old_.c_str(), 1);
    else
      ::unsetenv("PROGRAMDATA");
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace tandril::config::testing

// Environment variables set for the life of a value and put back afterwards.
#pragma once

#include <optional>
#include <string>

namespace tandril::testing {

class ScopedEnv {
 public:
  // nullopt unsets the variable.
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// PROGRAMDATA, where the machine-wide data directory lives, pointed at a test folder.
class ProgramData : public ScopedEnv {
 public:
  explicit ProgramData(const std::string& value) : ScopedEnv("PROGRAMDATA", value) {}
};

}  // namespace tandril::testing

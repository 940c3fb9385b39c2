/*
 * Checks reading environment variables as UTF-8, joining paths and deriving the data folder from
 * PROGRAMDATA. Variables belong to the whole process, so the tests change them through ScopedEnv,
 * whose destructor restores the earlier state before the next block or test.
 */
#include "platform/env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandril::platform {
namespace {

// Sets (or, with nullopt, removes) a variable for one test and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    // With no buffer the call returns the size including the final NUL, and 0 if the variable is
    // missing. The second call returns the length without it: "abc" gives 4, then 3. A variable
    // set to empty gives 1, so it is restored as empty and not removed.
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 0) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), n));
      old_ = old;
    }
    // A null pointer removes the variable, while an empty string sets it to empty.
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

TEST(Env, GetEnvReadsUtf8) {
  ScopedEnv a(L"TANDRIL_TEST_VALUE", L"Grüße 😀");
  EXPECT_EQ(GetEnv("TANDRIL_TEST_VALUE"), "Grüße 😀");
  ScopedEnv b(L"TANDRIL_TÄST", L"x");
  EXPECT_EQ(GetEnv("TANDRIL_TÄST"), "x") << "the name is UTF-8 too";
}

TEST(Env, GetEnvUnsetEmptyAndLong) {
  ScopedEnv unset(L"TANDRIL_TEST_UNSET", std::nullopt);
  EXPECT_EQ(GetEnv("TANDRIL_TEST_UNSET"), "");
  ScopedEnv empty(L"TANDRIL_TEST_EMPTY", L"");
  EXPECT_EQ(GetEnv("TANDRIL_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnv(""), "");
  EXPECT_EQ(GetEnv("\xFF"), "") << "a name that is not UTF-8 is never found";
  // Each é is one UTF-16 unit but two UTF-8 bytes, so the result is 10000 bytes long.
  std::wstring longValue(5000, L'é');
  ScopedEnv big(L"TANDRIL_TEST_LONG", longValue);
  std::string want;
  for (int i = 0; i < 5000; ++i) want += "é";
  EXPECT_EQ(GetEnv("TANDRIL_TEST_LONG"), want);
}

// Separators at the seam become one. A separator ending the first part is kept as written, and an
// empty first part adds none.
TEST(Env, JoinPath) {
  struct Case {
    const char *a, *b, *want;
  } cases[] = {
      {"C:\\ProgramData", "Tandril", "C:\\ProgramData\\Tandril"},
      {"C:\\ProgramData\\", "Tandril", "C:\\ProgramData\\Tandril"},
      {"C:/ProgramData/", "Tandril", "C:/ProgramData/Tandril"},
      {"C:\\ProgramData", "\\Tandril", "C:\\ProgramData\\Tandril"},
      {"C:\\ProgramData\\", "/\\Tandril", "C:\\ProgramData\\Tandril"},
      {".", "Tandril", ".\\Tandril"},
      {"", "Tandril", "Tandril"},
      {"Tandril", "shop-1\\sync.db", "Tandril\\shop-1\\sync.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(Env, DataDirFromProgramData) {
  {
    // Wine, like Windows, sets PROGRAMDATA for every process.
    EXPECT_EQ(GetEnv("PROGRAMDATA"), "C:\\ProgramData");
    EXPECT_EQ(DataDirFromEnvironment(), "C:\\ProgramData\\Tandril");
  }
  {
    ScopedEnv custom(L"PROGRAMDATA", L"D:\\Daten\\Öffentlich\\");
    EXPECT_EQ(DataDirFromEnvironment(), "D:\\Daten\\Öffentlich\\Tandril");
  }
  {
    // Empty and unset lead to the same fallback, the current folder.
    ScopedEnv empty(L"PROGRAMDATA", L"");
    EXPECT_EQ(DataDirFromEnvironment(), ".\\Tandril");
  }
  {
    ScopedEnv unset(L"PROGRAMDATA", std::nullopt);
    EXPECT_EQ(DataDirFromEnvironment(), ".\\Tandril");
  }
}

}  // namespace
}  // namespace tandril::platform

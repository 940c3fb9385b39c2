#include "service/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace tandril::service {
namespace {

TEST(Process, WindowsArgumentQuotingReadsBackUnchanged) {
  struct Case {
    const char *arg, *want;
  } cases[] = {
      {"", R"("")"},
      {"sdset", "sdset"},
      {R"(C:\Program Files\Tandril\tandril.exe)", R"("C:\Program Files\Tandril\tandril.exe")"},
      {R"(C:\data\)", R"(C:\data\)"},  // backslashes only matter before a quote
      {R"(C:\my data\)", R"("C:\my data\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"*S-1-5-11:(OI)(CI)(RX,WD)", "*S-1-5-11:(OI)(CI)(RX,WD)"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArg(c.arg), c.want) << c.arg;
  EXPECT_EQ(WindowsCommandLine({"icacls", R"(C:\Program Data\Tandril)", "/grant", "*S-1-5-4:(M)"}),
            R"(icacls "C:\Program Data\Tandril" /grant *S-1-5-4:(M))");
}

TEST(Process, RunCollectsBothStreamsAndTheExitCode) {
  std::string output;
  auto st = RunForOutput(SystemProcessRunner(), {"sh", "-c", "echo out; echo err >&2; exit 3"}, output);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "exit status 3");
  EXPECT_EQ(output, "out\nerr\n");

  // No shell between: the argument reaches the program as one piece.
  ASSERT_TRUE(RunForOutput(SystemProcessRunner(), {"printf", "%s|", "a b; echo injected"}, output));
  EXPECT_EQ(output, "a b; echo injected|");
}

TEST(Process, AProgramThatIsNotThereIsAnError) {
  auto r = SystemProcessRunner().Run({"tandril-no-such-tool"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "start tandril-no-such-tool: no such file or directory");
  EXPECT_EQ(OsErrorCode(r.error()), ENOENT);
  auto a = SystemProcessRunner().RunAttached({"tandril-no-such-tool"});
  ASSERT_FALSE(a);
}

TEST(Process, RunAttachedGivesTheExitCode) {
  auto code = SystemProcessRunner().RunAttached({"sh", "-c", "exit 126"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 126);
}

TEST(Process, ExecutablePathIsThisProgram) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(std::filesystem::path(*exe).is_absolute());
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "tandril_service_tests");
}

}  // namespace
}  // namespace tandril::service

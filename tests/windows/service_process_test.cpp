// Child processes on Windows: the quoting as a real program reads it back, the
// combined output and the exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace tandril::platform {
namespace {

std::string testService() {
  auto exe = ExecutablePath();
  std::string dir = exe ? *exe : "";
  dir.resize(dir.find_last_of('\\'));
  return dir + "\\tandril_test_service.exe";
}

TEST(WindowsProcess, ArgumentsArriveUnchanged) {
  // Each value tests a quoting rule: an empty argument exists only if quoted, a trailing backslash
  // must not swallow the closing quote, and embedded quotes, with or without a backslash before
  // them, must survive.
  std::vector<std::string> args{
      "", "plain", "with space", R"(C:\my data\)", R"(say "hi")", R"(a\"b)", "*S-1-5-11:(OI)(CI)(RX,WD)"};
  std::vector<std::string> argv{testService(), "--print-args"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  ASSERT_TRUE(RunForOutput(SystemProcessRunner(), argv, output)) << output;
  std::string want;
  // The empty first argument contributes a bare line break, so losing it would change the
  // comparison.
  for (const auto& a : args) want += a + "\n";
  std::erase(output, '\r');  // the C runtime writes text mode
  EXPECT_EQ(output, want);
}

TEST(WindowsProcess, OutputAndExitCode) {
  std::string output;
  // A non-zero exit is an error for RunForOutput, yet output is filled all the same. Only the
  // presence of both words is checked, not the order of the two streams.
  auto st = RunForOutput(SystemProcessRunner(), {"cmd.exe", "/c", "echo out& echo err 1>&2& exit 3"}, output);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "exit status 3");
  EXPECT_NE(output.find("out"), std::string::npos) << output;
  EXPECT_NE(output.find("err"), std::string::npos) << output;
}

TEST(WindowsProcess, AProgramNotOnPathIsNotStarted) {
  auto r = SystemProcessRunner().Run({"tandril-no-such-tool"});
  ASSERT_FALSE(r);
  // A program that cannot be started fails Run itself, unlike one that ran and returned a non-zero
  // exit code.
  EXPECT_EQ(OsErrorCode(r.error()), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(r.error().Message().starts_with("start tandril-no-such-tool: ")) << r.error().Message();
}

}  // namespace
}  // namespace tandril::platform

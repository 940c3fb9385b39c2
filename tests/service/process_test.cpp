/*
 * Checks QuoteWindowsArg and WindowsCommandLine as pure string functions, then drives
 * SystemProcessRunner against real children started from sh and printf. The children's exit codes,
 * output and files are the evidence. The tests differ in who waits: most calls return after the
 * child has ended, while Start returns at once and reports the end through a callback.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tandril::platform {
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
  // A non-zero exit comes back as an error, yet output is still filled with what the child wrote.
  auto st = RunForOutput(SystemProcessRunner(), {"sh", "-c", "echo out; echo err >&2; exit 3"}, output);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "exit status 3");
  EXPECT_EQ(output, "out\nerr\n");

  // No shell between: the argument reaches the program as one piece.
  ASSERT_TRUE(RunForOutput(SystemProcessRunner(), {"printf", "%s|", "a b; echo injected"}, output));
  // The string still held the first command's text, so an exact match also shows that the call
  // replaces it.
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
  // Unlike RunForOutput, a non-zero exit is a value here, not an error.
  auto code = SystemProcessRunner().RunAttached({"sh", "-c", "exit 126"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 126);
}

// Not waited for: the call returns while the child still runs, and onExit
// follows once it has ended.
TEST(Process, StartDoesNotWaitAndTellsTheEnd) {
  testing::TempDir dir;
  const std::string gate = dir.file("gate"), mark = dir.file("mark");
  std::atomic<bool> ended = false;
  // Words after the sh -c script become $0 and $1, so the paths need no quoting inside it.
  ASSERT_TRUE(SystemProcessRunner().Start(
      {"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; echo done > \"$1\"", gate, mark},
      [&] { ended = true; }));
  // This cannot race: the child loops until the gate file exists, and that is created on the next
  // line.
  EXPECT_FALSE(ended);
  std::ofstream(gate) << "go";
  ASSERT_TRUE(testing::WaitFor([&] { return ended.load(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(std::filesystem::exists(mark));

  auto missing = SystemProcessRunner().Start({"tandril-no-such-tool"}, [&] { ended = false; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "start tandril-no-such-tool: no such file or directory");
}

// The child's whole environment is the one given; a child that does not end is killed at the limit.
TEST(Process, RunLimitedEndsAtTheLimit) {
  ASSERT_TRUE(SystemProcessRunner().RunLimited({"/bin/sh", "-c", "test \"$ONLY\" = here && test -z \"$HOME\""},
                                               {"ONLY=here"}, std::chrono::seconds(10)));
  auto failed = SystemProcessRunner().RunLimited({"/bin/sh", "-c", "exit 4"}, {}, std::chrono::seconds(10));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "exit status 4");
  // With exec the shell becomes sleep itself, so killing the child leaves no grandchild running
  // for 30 seconds.
  auto hung = SystemProcessRunner().RunLimited({"/bin/sh", "-c", "exec sleep 30"}, {}, std::chrono::milliseconds(50));
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().Message().ends_with(": killed")) << hung.error().Message();
  // A path, not a name on PATH.
  EXPECT_FALSE(SystemProcessRunner().RunLimited({"sh", "-c", "exit 0"}, {}, std::chrono::seconds(10)));
}

TEST(Process, ExecutablePathIsThisProgram) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(std::filesystem::path(*exe).is_absolute());
  // This is the file name of the test binary, so renaming that binary means changing it here.
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "tandril_service_tests");
}

}  // namespace
}  // namespace tandril::platform

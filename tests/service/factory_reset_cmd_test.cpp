// The command-line entry of the factory reset: rights, confirmation, outputs,
// message boxes and exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "fake_systemd.h"
#include "platform/message_box.h"
#include "service/factory_reset.h"

namespace tandril::testing {
namespace {

namespace mb = platform::mb;

// The command's boxes, answered here: the confirmation with `answer`; the
// notes (shown) apart from the questions (asked).
struct FakeBoxes {
  // Here `icon` is the icon bits alone, already cut out of the flags, so tests compare it straight
  // with mb::IconError or mb::IconInformation.
  struct Box {
    unsigned icon;
    std::string title, text;
  };
  platform::MessageBoxAnswers answers;
  bool answer = true;
  std::vector<Box> shown, asked;

  // Files each recorded box by the low four bits of its flags, which name the buttons: a yes/no
  // box is a question, any other a note. The next four bits are kept as the icon. The recorder is
  // cleared at the end, so a later Run adds only its own boxes.
  void Sort() {
    for (const auto& b : answers.Boxes())
      ((b.flags & 0x0F) == mb::YesNo ? asked : shown).push_back({b.flags & 0xF0, b.title, b.text});
    answers.Clear();
  }
};

// Standard output and error of the command, read back as text.
class Capture {
 public:
  Capture() : f_(std::tmpfile()) {}
  ~Capture() { std::fclose(f_); }
  std::FILE* file() { return f_; }
  // Flushes before rewinding because the command wrote through this same FILE, and buffered text
  // would otherwise be missed. Reading starts at the beginning, so each call returns the whole
  // output so far.
  std::string text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f_)) s.append(buf, n);
    return s;
  }

 private:
  std::FILE* f_;
};

// Runs the command with its surroundings replaced: the callbacks note what they were given and
// return what the test has preset. Tests set `elevated`, `relaunchResult`, `result` or
// `boxes.answer` before Run and look at the recorded lists after it. No real reset takes place, as
// the factoryReset callback only records its directory.
struct CmdFixture {
  TempDir tmp;
  FakeBoxes boxes;
  Capture out, err;
  bool elevated = true;
  std::vector<std::vector<std::string>> relaunched;
  Status relaunchResult;
  std::vector<std::string> resets;
  // Two removed names and no error, which is where the count of 2 in the expected messages comes
  // from.
  service::Removal result{{"config.yaml", "shop-a"}, std::nullopt};

  int Run(bool quiet) {
    service::FactoryResetEnv env;
    env.isElevated = [this] { return elevated; };
    env.relaunchElevated = [this](const std::vector<std::string>& args) {
      relaunched.push_back(args);
      return relaunchResult;
    };
    env.factoryReset = [this](const std::string& dir) {
      resets.push_back(dir);
      return result;
    };
    // Only a path is handed over; the folder is not created here. A test can therefore tell from
    // its existence whether the command wrote anything below it.
    env.dataDir = tmp / "Tandril";
    env.out = out.file();
    env.err = err.file();
    // The answer has to be in place before the command runs, because the box is answered during
    // the call.
    boxes.answers.SetNextAnswer(boxes.answer ? mb::IdYes : mb::IdNo);
    int code = service::runFactoryReset(quiet, env);
    boxes.Sort();
    return code;
  }
};

// Quiet mode without rights stops at once with exit code 1 and a line on standard error. It must
// reach neither the relaunch nor the reset.
TEST(FactoryResetCommand, WithoutRightsQuietRefuses) {
  CmdFixture f;
  f.elevated = false;
  EXPECT_EQ(f.Run(true), 1);
  EXPECT_EQ(f.err.text(), "factory reset needs administrator rights: run it from an elevated shell\n");
  EXPECT_TRUE(f.relaunched.empty());
  EXPECT_TRUE(f.resets.empty());
  EXPECT_TRUE(f.boxes.shown.empty());
}

TEST(FactoryResetCommand, WithoutRightsRelaunchesElevated) {
  // A declined elevation counts as the user's own decision: exit code 0 and no box, just like a
  // relaunch that worked. Any other relaunch error, here a wrapped one, gives exit code 1 and an
  // error box.
  struct Case {
    Status relaunch;
    int code;
    bool box;
  } cases[] = {
      {{}, 0, false},
      {Fail(service::ErrElevationDeclined()), 0, false},
      {Fail(Wrap(Error("The system cannot find the file specified."), "relaunch elevated")), 1, true},
  };
  for (const auto& c : cases) {
    CmdFixture f;
    f.elevated = false;
    f.relaunchResult = c.relaunch;
    EXPECT_EQ(f.Run(false), c.code);
    // Comparing the whole list checks two things at once: there was exactly one relaunch, and it
    // got this single argument.
    EXPECT_EQ(f.relaunched, std::vector<std::vector<std::string>>{{"--factory-reset"}});
    EXPECT_TRUE(f.resets.empty()) << "the elevated copy does the work";
    EXPECT_TRUE(f.boxes.asked.empty()) << "and asks for itself";
    // This must be an ASSERT, since shown[0] is read below and must exist.
    ASSERT_EQ(f.boxes.shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(f.boxes.shown[0].icon, mb::IconError);
      EXPECT_EQ(f.boxes.shown[0].title, "Factory reset");
      EXPECT_EQ(f.boxes.shown[0].text,
                "Could not restart with administrator rights:\n\nrelaunch elevated: The system cannot find the file "
                "specified.");
    }
  }
}

TEST(FactoryResetCommand, AnsweringNoChangesNothing) {
  CmdFixture f;
  f.boxes.answer = false;
  EXPECT_EQ(f.Run(false), 0);
  EXPECT_TRUE(f.resets.empty());
  ASSERT_EQ(f.boxes.asked.size(), 1u);
  EXPECT_EQ(f.boxes.asked[0].title, "Factory reset");
  // Only the start and the end of the question are fixed, so the list of what gets deleted can
  // change in between without breaking this test.
  EXPECT_TRUE(f.boxes.asked[0].text.starts_with(
      "This deletes ALL local configuration and sync state of the Tandril:\n\n  - config.yaml, including the JTL and "
      "Veltra credentials\n"));
  EXPECT_TRUE(f.boxes.asked[0].text.ends_with("Orders already pushed to Veltra are not affected.\n\nContinue?"));
  EXPECT_EQ(f.out.text(), "");
  EXPECT_FALSE(std::filesystem::exists(f.tmp / "Tandril")) << "not even a log folder";
}

TEST(FactoryResetCommand, SuccessReportsAndLogs) {
  CmdFixture f;
  EXPECT_EQ(f.Run(false), 0);
  // The reset is called once, with the very directory given in the environment.
  EXPECT_EQ(f.resets, std::vector<std::string>{f.tmp / "Tandril"});
  const std::string dir = f.tmp / "Tandril";
  EXPECT_EQ(f.out.text(), "factory reset complete: removed 2 entries from " + dir + "\n");
  ASSERT_EQ(f.boxes.shown.size(), 1u);
  EXPECT_EQ(f.boxes.shown[0].icon, mb::IconInformation);
  EXPECT_EQ(f.boxes.shown[0].title, "Factory reset complete");
  EXPECT_EQ(f.boxes.shown[0].text, "Removed 2 items from " + dir +
                                       ".\n\nStart \"Tandril\" from the applications menu to run the setup wizard.");
  // The faked reset writes nothing, so both the logs folder and this file must come from the
  // command itself, written below the data directory that was just reset.
  std::string log = ReadAll(dir + "/logs/tandril.log");
  // The search text spans several fields, so their order and the lack of spaces between them are
  // part of the check.
  EXPECT_NE(log.find("\"msg\":\"factory reset complete\",\"dataDir\":\"" + dir + "\",\"removed\":2"), std::string::npos)
      << log;
}

TEST(FactoryResetCommand, FailureReportsAndLogs) {
  CmdFixture f;
  // Only the error is set and the two removed names stay, which makes this a reset that failed
  // halfway. The messages must still say how much is already gone.
  f.result.err = Error("remove shop-a: permission denied");
  EXPECT_EQ(f.Run(false), 1);
  const std::string dir = f.tmp / "Tandril";
  EXPECT_EQ(f.err.text(),
            "factory reset failed after removing 2 items from " + dir + ": remove shop-a: permission denied\n");
  ASSERT_EQ(f.boxes.shown.size(), 1u);
  EXPECT_EQ(f.boxes.shown[0].icon, mb::IconError);
  EXPECT_EQ(f.boxes.shown[0].title, "Factory reset failed");
  EXPECT_EQ(f.boxes.shown[0].text,
            "Removed 2 items from " + dir + ", then failed:\n\nremove shop-a: permission denied");
  std::string log = ReadAll(dir + "/logs/tandril.log");
  EXPECT_NE(log.find("\"level\":\"ERROR\",\"msg\":\"factory reset failed\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"err\":\"remove shop-a: permission denied\""), std::string::npos) << log;
}

TEST(FactoryResetCommand, QuietNeitherAsksNorShows) {
  // Both outcomes run the reset exactly once and show no box at all, so the exit code tells them
  // apart: 0 for success, 1 for failure.
  for (bool fails : {false, true}) {
    CmdFixture f;
    if (fails) f.result.err = Error("boom");
    EXPECT_EQ(f.Run(true), fails ? 1 : 0);
    EXPECT_EQ(f.resets.size(), 1u);
    EXPECT_TRUE(f.boxes.asked.empty());
    EXPECT_TRUE(f.boxes.shown.empty());
  }
}

}  // namespace
}  // namespace tandril::testing

// The Linux permissions of the data directory, on real folders. Changing
// owners needs root: the tests that do skip otherwise.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fake_systemd.h"
#include "logging/log.h"
#include "service/permissions.h"

namespace tandril::testing {
namespace {

namespace fs = std::filesystem;

// A group every Debian system has, standing in for "tandril".
constexpr const char* testGroup = "users";

// An unknown group gives (gid_t)-1, which should match no file, so a missing group makes a
// comparison fail.
gid_t gidOf(const char* name) {
  group* g = ::getgrnam(name);
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// Uses lstat, so a link is described itself and not its target. If the path does not exist, the
// zeroed structure is returned and the mode reads as 0.
struct stat statOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

class DataDirPermissionsPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all. The effective user id counts, as
    // it decides whether chown is allowed.
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  }
  // Builds a new object on each call, with root as the owner. By default it uses the existing test
  // group and does not try to create one.
  std::unique_ptr<service::DataDirPermissions> perms(const char* group = testGroup, bool create = false,
                                                     platform::ProcessRunner* runner = nullptr) {
    return service::NewDataDirPermissions({.runner = runner, .group = group, .createGroup = create, .owner = 0});
  }
  TempDir tmp;
};

TEST_F(DataDirPermissionsPosix, ApplySharesTheDirectoryAndLocksUpdates) {
  const std::string data = tmp / "Tandril";
  fs::create_directories(data + "/shop-1");
  fs::create_directories(data + "/logs");
  fs::create_directories(data + "/updates");
  // A file that was in the updates folder beforehand; it must be gone after Apply.
  WriteFile(data + "/updates/tandril-setup.exe", "planted");
  WriteFile(data + "/config.yaml", "tenants: []\n", 0644);
  ASSERT_TRUE(perms()->Apply(data));

  auto dir = statOf(data);
  // 03775 is 02000 + 01000 + 0775. The set-group-id bit passes the directory's group on to new
  // entries, and the sticky bit keeps group members from deleting or renaming each other's files.
  EXPECT_EQ(dir.st_mode & 07777, 03775u) << std::oct << (dir.st_mode & 07777);
  EXPECT_EQ(dir.st_uid, 0u);
  EXPECT_EQ(dir.st_gid, gidOf(testGroup));
  auto tenant = statOf(data + "/shop-1");
  EXPECT_EQ(tenant.st_mode & 07777, 03775u) << "tenant folders take command files from desktop users";
  EXPECT_EQ(tenant.st_gid, gidOf(testGroup));
  auto logs = statOf(data + "/logs");
  EXPECT_EQ(logs.st_mode & 07777, 0755u) << "logs stay the service's";
  auto cfg = statOf(data + "/config.yaml");
  // The file started as 0644; only write access for the group is added.
  EXPECT_EQ(cfg.st_mode & 07777, 0664u);
  EXPECT_EQ(cfg.st_gid, gidOf(testGroup));

  // Emptied, and neither the group nor the set-group-id bit of the parent.
  EXPECT_FALSE(fs::exists(data + "/updates/tandril-setup.exe"));
  auto updates = statOf(data + "/updates");
  EXPECT_TRUE(S_ISDIR(updates.st_mode));
  // On Linux a folder made inside a set-group-id directory inherits both the group and that bit.
  // Plain 0755 with group 0 therefore needs both to be reset explicitly.
  EXPECT_EQ(updates.st_mode & 07777, 0755u) << std::oct << (updates.st_mode & 07777);
  EXPECT_EQ(updates.st_uid, 0u);
  EXPECT_EQ(updates.st_gid, 0u);
}

TEST_F(DataDirPermissionsPosix, ApplyCreatesAMissingDirectory) {
  const std::string data = tmp / "a/b/Tandril";
  ASSERT_TRUE(perms()->Apply(data));
  EXPECT_EQ(statOf(data).st_mode & 07777, 03775u);
  // Only the last folder of the path gets the shared mode; the parent created on the way is an
  // ordinary 0755 folder.
  EXPECT_EQ(statOf(tmp / "a").st_mode & 07777, 0755u);
  // Apply creates the updates folder but never a configuration.
  EXPECT_FALSE(fs::exists(data + "/config.yaml"));
  EXPECT_TRUE(fs::is_directory(data + "/updates"));
}

TEST_F(DataDirPermissionsPosix, ApplyReplacesAnUpdatesLinkInsteadOfFollowingIt) {
  const std::string data = tmp / "Tandril";
  fs::create_directories(data);
  fs::create_directories(tmp / "elsewhere");
  WriteFile(tmp / "elsewhere/keep", "x");
  // Emptying "updates" through this link would delete elsewhere/keep, so Apply has to remove the
  // link and put a real folder in its place.
  fs::create_directory_symlink(tmp / "elsewhere", data + "/updates");
  ASSERT_TRUE(perms()->Apply(data));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere/keep"));
  EXPECT_FALSE(fs::is_symlink(data + "/updates"));
}

TEST_F(DataDirPermissionsPosix, MissingGroupThatCannotBeCreatedLeavesRootsGroup) {
  FakeSystemd fake;
  // Puts the fake groupadd, which prints an error and exits with 10, ahead of the real one. It
  // must stay alive during Apply, because the search path is restored when it goes away.
  FakeSystemd::OnPath on(fake);
  const std::string data = tmp / "Tandril";
  log::Capture logs;
  ASSERT_TRUE(perms("tandril-test-no-such-group", true)->Apply(data));
  // One attempt and no retry. Apply still succeeds; the failure only shows up as a warning that
  // carries the output of groupadd.
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"groupadd --system tandril-test-no-such-group"});
  auto warn = logs.Find("failed to create the group of the desktop users");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].Text("output").find("cannot lock /etc/group"), std::string::npos);
  EXPECT_EQ(statOf(data).st_gid, 0u);
  // config.yaml cannot be given to a group that does not exist; the install goes on.
  WriteFile(data + "/config.yaml", "x");
  // This time creating the group is not allowed, so the failure comes from the missing group
  // itself and is again only logged.
  ASSERT_TRUE(perms("tandril-test-no-such-group", false)->Apply(data));
  EXPECT_EQ(logs.Find("failed to make config.yaml writable for the settings UI").size(), 1u);
}

// A configuration that does not exist yet is a success, and the grant must not create one.
TEST_F(DataDirPermissionsPosix, GrantConfigWritableWithoutConfigDoesNothing) {
  ASSERT_TRUE(perms()->GrantConfigWritable(tmp.path()));
  EXPECT_FALSE(fs::exists(tmp / "config.yaml"));
}

// A desktop user may own config.yaml and replace it by a link or a hard link to
// a system file; the grant, run as root, must not open that file up.
TEST_F(DataDirPermissionsPosix, GrantConfigWritableRefusesLinks) {
  // Stands for a system file readable by root only. Its mode and group are checked after each
  // attempt, as a grant through a link would show up there.
  const std::string victim = tmp / "shadow";
  WriteFile(victim, "secret", 0600);
  const std::string data = tmp / "data";
  fs::create_directories(data);

  fs::create_symlink(victim, data + "/config.yaml");
  auto st = perms()->GrantConfigWritable(data);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "grant group write on " + data + "/config.yaml: not a regular file");
  EXPECT_EQ(statOf(victim).st_mode & 07777, 0600u);
  EXPECT_EQ(statOf(victim).st_gid, 0u);

  // Removes the link and not its target, so the same victim can serve for the hard link.
  fs::remove(data + "/config.yaml");
  fs::create_hard_link(victim, data + "/config.yaml");
  st = perms()->GrantConfigWritable(data);
  ASSERT_FALSE(st);
  // A hard link is a regular file and passes the first check. What gives it away is the link
  // count, 2 here instead of 1, hence the different wording.
  EXPECT_EQ(st.error().Message(), "grant group write on " + data + "/config.yaml: not a single regular file");
  EXPECT_EQ(statOf(victim).st_mode & 07777, 0600u);
}

TEST_F(DataDirPermissionsPosix, GrantConfigWritableNamesAMissingGroup) {
  WriteFile(tmp / "config.yaml", "x", 0644);
  auto st = perms("tandril-test-no-such-group")->GrantConfigWritable(tmp.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "grant group write on " + (tmp / "config.yaml") + ": group \"tandril-test-no-such-group\" does not exist");
  // The group is looked up before anything is changed, so the file keeps the mode it was created
  // with.
  EXPECT_EQ(statOf(tmp / "config.yaml").st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace tandril::testing

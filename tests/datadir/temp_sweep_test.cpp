/*
 * Checks which leftover temporary files SweepStaleTemporaries deletes from a data directory and
 * which it must leave alone. Each test gets a fresh tree from the fixture, fills it with files of
 * a chosen age, runs the sweep, and compares its return value and what is left on disk. The age
 * has to be set after the content is written, and the log capture has to exist before the sweep
 * runs.
 */
#include "datadir/temp_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "datadir/layout.h"
#include "logging/log.h"
#include "support/temp_dir.h"

namespace tandril::datadir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempSweep : public ::testing::Test {
 protected:
  // The tree sits one level below the temporary directory, which leaves room beside it for link
  // targets that lie outside the swept directory.
  void SetUp() override {
    base = tmp_.Path() / "Tandril";
    fs::create_directories(base / "tenants" / "shop");
    fs::create_directories(base / "logs");
    fs::create_directories(base / "updates" / "1.2.0");
  }
  void put(const std::string& rel, const std::string& content, fs::file_time_type::duration age) {
    const fs::path p = base / rel;
    // The stream is a temporary, closed at the end of this statement. That must happen before the
    // time is set, because a later flush would make the file young again.
    std::ofstream(p, std::ios::binary) << content;
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }
  // Lists paths relative to the base with forward slashes on every platform, so they compare
  // directly with the names in the tests. Folders are left out. A link is judged by itself, not
  // its target, so a link to a folder would be listed too.
  std::set<std::string> left() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base))
      if (!fs::is_directory(e.symlink_status())) out.insert(e.path().lexically_relative(base).generic_string());
    return out;
  }
  tandril::testing::TempDir tmp_;
  fs::path base;
};

TEST_F(TempSweep, OnlyStaleFilesOfOurOwnPatternsGo) {
  const std::set<std::string> stale = {
      "config.yaml.tmp-1234567",
      "jtl-credentials-kept.yaml.tmp-8",
      "update-4242.json",
      "pending-registration-77.json",
      "tenants/shop/status.json.tmp-3141592653",
      "tenants/shop/sync_now.trigger.tmp-12",
      "tenants/shop/reload.trigger.tmp-13",
      "tenants/shop/command-99.json",  // created, never written to the end
      "logs/tandril-2026-01-02T03-04-05.000.log.gz.555.part",
      "updates/1.2.0/tandril-setup.exe.31337.part",
      "updates/1.2.0/tandril-setup.exe.p7s.7.part",
  };
  // command-99.json gets JSON that breaks off after the key, the rest a single "x". Its
  // counterpart command-100.json, equally old, holds a whole command and must stay, so for command
  // files the content decides and not only name and age.
  for (const auto& name : stale) put(name, name.ends_with("command-99.json") ? R"({"type":)" : "x", 2min);

  const std::set<std::string> kept = {
      "config.yaml",
      "update.json",
      "notes.tmp-abc",                  // not our random part
      "update-4242.json.bak",           // not our name
      "tenants/shop/status.json",       // the file itself
      "tenants/shop/command-100.json",  // a whole command waiting for the engine
      "tenants/shop/other.part",
      "logs/tandril.log",
      "updates/1.2.0/tandril-setup.exe",
  };
  for (const auto& name : kept) put(name, name.ends_with("command-100.json") ? R"({"type":"sync_now"})" : "x", 2min);
  // Young ones may still be written.
  put("tenants/shop/status.json.tmp-5", "x", 10s);
  // 10 s old against 2 minutes for the stale ones: the age limit lies somewhere between, and these
  // names would otherwise match.
  put("update-6.json", "x", 10s);

#ifndef _WIN32  // links are a POSIX matter here; Windows users cannot make them without a privilege
  // A link under our pattern: neither it nor what it points at is touched.
  const fs::path victim = tmp_.Path() / "victim";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, base / "tenants" / "shop" / "status.json.tmp-666");
#endif
  // A folder under our pattern is no file.
  fs::create_directories(base / "tenants" / "shop" / "status.json.tmp-777" / "inside");
  std::ofstream(base / "tenants" / "shop" / "status.json.tmp-777" / "inside" / "x") << "x";

  // Has to be in place before the sweep for its messages to be counted below.
  log::Capture logs;
  EXPECT_EQ(SweepStaleTemporaries(base.string()), int(stale.size()));

  std::set<std::string> want = kept;
  // The folder itself does not show up in left(), so its survival is seen through the file inside
  // it.
  want.insert({"tenants/shop/status.json.tmp-5", "update-6.json", "tenants/shop/status.json.tmp-777/inside/x"});
#ifndef _WIN32
  want.insert("tenants/shop/status.json.tmp-666");
  EXPECT_TRUE(fs::is_symlink(base / "tenants" / "shop" / "status.json.tmp-666"));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
#endif
  // Comparing the whole set catches both a stale file left behind and a file deleted by mistake.
  EXPECT_EQ(left(), want);
  EXPECT_EQ(logs.Find("removed a stale temporary file").size(), stale.size());
}

#ifndef _WIN32
TEST_F(TempSweep, LinkedFoldersAreNotFollowed) {
  // A desktop user's link where a tenant folder or the logs folder would be.
  const fs::path elsewhere = tmp_.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "status.json.tmp-1") << "theirs";
  std::ofstream(elsewhere / "x.1.part") << "theirs";
  // Aged well past the 2 minutes that count as stale above, so youth cannot be what spares these
  // files.
  fs::last_write_time(elsewhere / "status.json.tmp-1", fs::file_time_type::clock::now() - 1h);
  fs::last_write_time(elsewhere / "x.1.part", fs::file_time_type::clock::now() - 1h);
  fs::create_directory_symlink(elsewhere, base / "tenants" / "linked");
  // remove() deletes only an empty folder, which logs still is after SetUp; its name must be free
  // before the link can take it.
  fs::remove(base / "logs");
  fs::create_directory_symlink(elsewhere, base / "logs");

  EXPECT_EQ(SweepStaleTemporaries(base.string()), 0);
  EXPECT_TRUE(fs::exists(elsewhere / "status.json.tmp-1"));
  EXPECT_TRUE(fs::exists(elsewhere / "x.1.part"));
}
#endif

// The sweep returns 0 for a path that does not exist and must not throw, so it can run before the
// directory has been created.
TEST_F(TempSweep, AMissingDataDirectoryIsNothingToSweep) {
  EXPECT_EQ(SweepStaleTemporaries((tmp_.Path() / "missing").string()), 0);
}

}  // namespace
}  // namespace tandril::datadir

/*
 * Runs --status on a data directory filled by the test and checks the printed lines and the exit
 * code. No service is started: the test holds service.lock itself, which makes the command see a
 * running service. The lock must therefore be taken before the binary runs, and releasing it
 * stands for a stopped service.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "datadir/status.h"
#include "platform/file_lock.h"
#include "run_binary.h"
#include "support/temp_dir.h"

namespace tandril::testing {
namespace {

namespace fs = std::filesystem;

// Two tenants are configured, but only shop1 has a folder and gets a status file, so shop2 serves
// as the tenant whose state is unknown.
class StatusSwitch : public ::testing::Test {
 protected:
  tandril::testing::TempDir tmp_;
  void SetUp() override {
    root = tmp_.Path();
    base = root / "Tandril";
    fs::create_directories(base / "tenants" / "shop1");
    std::ofstream(base / "config.yaml") << "tenants:\n"
                                           "  - id: shop1\n    sync:\n      pollInterval: 1h0m0s\n"
                                           "  - id: shop2\n    idPrefix: s2-\n";
  }
  // Writes the file of shop1 in the format of MarshalStatus, replacing an earlier one.
  void writeStatus(const datadir::SyncStatus& s) {
    std::ofstream(base / "tenants" / "shop1" / "status.json") << datadir::MarshalStatus(s);
  }
  fs::path root, base;
};

TEST_F(StatusSwitch, PrintsTrayLinesPerTenantAndFlagsAttention) {
  datadir::SyncStatus s;
  s.Status = datadir::SyncState::Idle;
  s.LastSyncTime = NowLocal();
  s.OrdersSynced = 1234;
  s.SentToVeltra = 1234;
  s.JTLTotal = 1300;
  s.ErrorCount = 2;
  s.JTLReachable = true;
  s.VeltraReachable = false;
  s.Licensed = false;
  // Printed as id, field and message on one line: "s1-42 lineItems[0].price: must be positive".
  s.ValidationErrors = {{"s1-42", "lineItems[0].price", "must be positive"}};
  writeStatus(s);

  auto lock = platform::FileLock::TryAcquire((base / "service.lock").string());
  ASSERT_TRUE(lock) << lock.error().Message();
  auto r = RunBinary({"--status"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_NE(r.out.find("Tenant: shop1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Errors: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s1-42 lineItems[0].price: must be positive"), std::string::npos) << r.out;
  // The escapes are UTF-8 for a check mark, a middle dot and a cross. JTLReachable is true and
  // gives the check mark, VeltraReachable is false and gives the cross, and Licensed being false
  // adds the last word.
  EXPECT_NE(r.out.find("JTL: \xE2\x9C\x93 \xC2\xB7 Veltra: \xE2\x9C\x97 \xC2\xB7 UNLICENSED"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Tenant: shop2\n"), std::string::npos) << r.out;
  // Without a status file neither connection is known, which is shown as question marks rather
  // than crosses.
  EXPECT_NE(r.out.find("JTL: ? \xC2\xB7 Veltra: ?"), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 1) << "shop2 has no status while the service runs:\n" << r.out;
}

TEST_F(StatusSwitch, HealthyTenantExitsZero) {
  // Replaces the configuration of SetUp, because shop2 has no status and would by itself make the
  // exit code 1.
  std::ofstream(base / "config.yaml") << "tenants:\n  - id: shop1\n    sync:\n      pollInterval: 1h0m0s\n";
  datadir::SyncStatus s;
  s.Status = datadir::SyncState::Idle;
  s.LastSyncTime = NowLocal();
  s.JTLReachable = s.VeltraReachable = s.Licensed = true;
  writeStatus(s);
  auto lock = platform::FileLock::TryAcquire((base / "service.lock").string());
  ASSERT_TRUE(lock);
  auto r = RunBinary({"--status"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Only the lock changes between the two runs; the status file stays the same, so the different
  // exit code comes from the lock alone.
  lock->Release();
  auto stopped = RunBinary({"--status"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(stopped.exitCode, 1) << "a stopped service needs attention:\n" << stopped.out;
}

}  // namespace
}  // namespace tandril::testing

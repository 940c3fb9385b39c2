// The fixture of the end-to-end tests: tandril-sim as the shop and the order
// service, and the built tandril --service on a PROGRAMDATA of its own, with
// config.yaml, status.json, the log and the simulators' control APIs at hand.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process.h"
#include "run_binary.h"
#include "support/temp_dir.h"

namespace tandril::e2e {

struct Tenant {
  std::string id;
  std::string prefix;
};

// The calls build on each other: startSim learns the URLs that writeConfig writes, and
// startService needs the finished config. stopService may be followed by another startService on
// the same data, which is how the tests restart.
class ServiceE2E : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  using path = std::filesystem::path;

  // Declared before the processes, so it is destroyed after them and the directory outlives
  // whatever still writes there.
  tandril::testing::TempDir tmp_;
  void SetUp() override {
    root = tmp_.Path();
    programData = root / "programdata";
    std::filesystem::create_directories(programData / "Tandril");
    std::ofstream(root / "machine-id") << "e2e-machine-0123456789abcdef\n";
    // Used for the service and for protect() alike, so both see the same data directory and
    // machine id.
    env = {"PROGRAMDATA=" + programData.string(), "TANDRIL_MACHINE_ID_FILE=" + (root / "machine-id").string()};
  }
  void TearDown() override {
    // The service goes first, while its simulator still answers, and its log no longer grows when
    // it is printed below.
    service.reset();
    if (sim) {
      sim->Signal(SIGTERM);
      sim->Wait(std::chrono::seconds(10));
    }
    if (HasFailure()) {
      std::cerr << "---- service log\n"
                << ReadAll(logPath()) << "---- service output\n"
                << ReadAll(root / "svc.out") << ReadAll(root / "svc.err");
    }
  }

  // A failed ASSERT in here leaves only this helper, not the test that called it, and the URLs
  // then stay unset.
  void startSim(int orders, const std::string& from, const std::string& to) {
    sim =
        std::make_unique<Process>(TANDRIL_SIM_BINARY,
                                  std::vector<std::string>{"--orders", std::to_string(orders), "--seed", "5", "--from",
                                                           from, "--to", to, "--jtl-api-key", "jk", "--veltra-token",
                                                           "vt", "--ports-file", (root / "ports.json").string()},
                                  std::vector<std::string>{}, (root / "sim.out").string(), (root / "sim.err").string());
    // The file can exist before its content is written, so the wait also asks for text before it
    // is parsed.
    ASSERT_TRUE(
        WaitFor([&] { return std::filesystem::exists(root / "ports.json") && !ReadAll(root / "ports.json").empty(); },
                std::chrono::seconds(30)))
        << ReadAll(root / "sim.err");
    auto ports = json::parse(ReadAll(root / "ports.json"));
    jtlURL = ports["jtl"]["baseUrl"];
    jtlControl = ports["jtl"]["controlUrl"];
    veltraURL = ports["veltra"]["baseUrl"];
    // The simulator paths are appended directly, as in veltraURL + "_sim/orders", and need the
    // slash.
    if (!veltraURL.ends_with("/")) veltraURL += "/";
  }

  // Runs the built program with --protect and strips the line breaks at the end of its output,
  // which would split the YAML line the value goes into. A failed run is recorded, but the test
  // goes on with whatever was printed.
  std::string protect(const std::string& secret) {
    auto r = testing::RunBinary({"--protect"}, env, secret);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
  }

  // Call it after startSim, whose URLs it copies. The file is replaced as a whole and is complete
  // once the function returns and the stream closes. The update check points at the loopback
  // address, so it stays on this machine.
  void writeConfig(const std::vector<Tenant>& tenants, int batchSize = 50, const std::string& poll = "2s") {
    std::ofstream f(programData / "Tandril" / "config.yaml");
    f << "rateLimit:\n  jtlRequestsPerSecond: 0\n  jtlBurst: 10\n  veltraRequestsPerSecond: 0\n  veltraBurst: 10\n"
      << "logging:\n  level: debug\n  directory: " << (programData / "Tandril" / "logs").string() << "\n"
      << "update:\n  checkUrl: http://127.0.0.1:9/\n"
      << "tenants:\n";
    // The same values that startSim gives the simulator as API key and token, protected once and
    // shared by all tenants.
    const std::string key = protect("jk"), token = protect("vt");
    for (const auto& t : tenants) {
      f << "  - id: " << t.id << "\n    idPrefix: \"" << t.prefix << "\"\n"
        << "    jtl:\n      authType: onpremise\n      baseUrl: " << jtlURL << "\n      apiKey: " << key
        << "\n      appId: e2e\n      appVersion: \"1.0\"\n"
        << "    veltra:\n      baseUrl: " << veltraURL << "\n      bearerToken: " << token
        << "\n      emailHashSalt: salt\n"
        << "    sync:\n      pollInterval: " << poll << "\n      batchSize: " << batchSize
        << "\n      recheckWindowDays: 90\n      lineItemConcurrency: 4\n      fullRecheckIntervalHours: 24\n";
    }
  }

  // The new process is started before the assignment drops the old one, so stop a running service
  // first or two overlap on the same data.
  void startService() {
    service = std::make_unique<Process>(TANDRIL_BINARY, std::vector<std::string>{"--service"}, env,
                                        (root / "svc.out").string(), (root / "svc.err").string());
  }

  path tenantDir(const std::string& id) { return programData / "Tandril" / "tenants" / id; }
  path logPath() { return programData / "Tandril" / "logs" / "tandril.log"; }
  std::string logText() { return ReadAll(logPath()); }
  // The needle includes both quotes, so a longer message with the same beginning does not count.
  // The whole log is read, earlier runs of the service included; compare with an earlier count to
  // see what is new.
  size_t logCount(const std::string& msg) {
    std::string text = logText(), needle = "\"msg\":\"" + msg + "\"";
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  // Empty text gives an empty object, so that callers can poll with value() and a default before
  // the first status is written.
  json status(const std::string& id) {
    auto text = ReadAll(tenantDir(id) / "status.json");
    return text.empty() ? json::object() : json::parse(text, nullptr, false);
  }
  // The tenant's next cycle starts within the trigger poll (5 s).
  void triggerSync(const std::string& id) { std::ofstream(tenantDir(id) / "sync_now.trigger") << ""; }
  // No answer or a broken one counts as 0, so waitForOrders simply keeps polling.
  int64_t veltraOrders() {
    auto j = json::parse(HttpGet(veltraURL + "_sim/orders"), nullptr, false);
    return j.is_object() ? j.value("count", int64_t(0)) : 0;
  }
  json veltraIds() { return json::parse(HttpGet(veltraURL + "_sim/orders"))["ids"]; }
  // The payload Veltra keeps for the order; null when it has none.
  json veltraOrder(const std::string& id) {
    // An answer that is an object but has no "id" also counts as no order.
    auto text = HttpGet(veltraURL + "_sim/orders/" + id);
    auto j = json::parse(text, nullptr, false);
    return j.is_object() && j.contains("id") ? j : json();
  }
  int64_t veltraAccepted() {
    auto j = json::parse(HttpGet(veltraURL + "_sim/counts"), nullptr, false);
    return j.is_object() ? j.value("ordersAccepted", int64_t(0)) : 0;
  }
  bool waitForOrders(int64_t n, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return WaitFor([&] { return veltraOrders() >= n; }, limit);
  }
  // Returns the exit code the tests compare with 0. The pointer stays set, so service still refers
  // to the ended process until it is replaced or reset.
  int stopService() {
    service->Signal(SIGTERM);
    return service->Wait(std::chrono::seconds(60));
  }

  path root, programData;
  std::vector<std::string> env;
  std::string jtlURL, jtlControl, veltraURL;
  // Members are destroyed in reverse order, so service goes before sim here too.
  std::unique_ptr<Process> sim, service;
};

}  // namespace tandril::e2e

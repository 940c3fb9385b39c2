/*
 * Supplies the values a configuration starts from and the place it is looked for. File text is
 * decoded over DefaultConfig(), so a top-level key missing from the file keeps the value set here.
 * The settings file and the log folder both derive from DefaultDataDir(), so they move together.
 */
#include <chrono>

#include "config/config.h"
#include "platform/env.h"

namespace tandril::config {

using namespace std::chrono_literals;

std::string DefaultDataDir() { return platform::DataDirFromEnvironment(); }

std::string DefaultConfigPath() { return platform::JoinPath(DefaultDataDir(), configFileName); }

std::string NormalizeGATxIDSource(std::string_view source) {
  // The comparison is exact, including case: "ID" and empty text both end up as "orderNumber".
  if (source == "orderNumber" || source == "id" || source == "orderName") return std::string(source);
  return "orderNumber";
}

Config DefaultConfig() {
  // Credentials are not assigned below and stay empty, which means not set; ImportCreditNotes
  // stays absent, which counts as yes.
  Config c;
  c.JTL.AuthType = "onpremise";
  c.JTL.BaseURL = "http://127.0.0.1:5883/api/eazybusiness/";
  c.JTL.AppVersion = "1.0";

  c.Veltra.BaseURL = DefaultVeltraBaseURL();

  c.Sync.PollInterval = 1h;
  c.Sync.BatchSize = 1000;
  c.Sync.RecheckWindowDays = 90;
  c.Sync.FullHistoryOnFirstRun = true;
  c.Sync.LineItemConcurrency = 10;
  c.Sync.FullRecheckIntervalHours = 24;

  c.RateLimit.JTLRequestsPerSecond = 5;
  c.RateLimit.JTLBurst = 10;
  c.RateLimit.VeltraRequestsPerSecond = 2;
  c.RateLimit.VeltraBurst = 5;

  c.Logging.Level = "info";
  c.Logging.Directory = platform::JoinPath(DefaultDataDir(), logsDirName);
  c.Logging.MaxSizeMB = 10;
  c.Logging.MaxBackups = 7;
  c.Logging.MaxAgeDays = 7;

  c.Update.CheckURL = DefaultUpdateURL();
  c.Update.CheckInterval = 24h;
  c.Update.Channel = "stable";

  c.Service.Name = "Tandril";
  c.Service.DisplayName = "Tandril Service";
  c.Service.Description = "Synchronizes orders from JTL WaWi to Veltra.";
  return c;
}

}  // namespace tandril::config

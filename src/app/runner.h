// What the service entry starts: the engine runner for the configured tenants
// and the update checker.
#pragma once

#include <memory>
#include <string>

#include "config/config.h"
#include "core/error.h"
#include "service/sync_service.h"
#include "update/checker.h"

namespace tandril::app {

Result<std::unique_ptr<service::EngineRunner>> newEngineRunner(const config::Config& cfg, const std::string& dataDir);

// Starts the update checker on its own task; returns at once. Destroying the
// result cancels a check in progress and waits for it.
std::unique_ptr<update::RunningChecker> startUpdateChecker(const config::Config& cfg);

}  // namespace tandril::app

/*
 * Turns successive status passes into one-time notices. observe compares each shop's health with
 * the announced set in stopped_ and lets a difference through once the state has held for o_.hold.
 * seen_ keeps the start of each state in memory, while stopped_ is loaded by the constructor and
 * written back after a pass that changed it. A restart therefore begins the hold anew but does not
 * repeat an announcement.
 */
#include "ui/tray/shop_alerts.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/text.h"
#include "core/time.h"
#include "logging/log.h"
#include "platform/env.h"
#include "platform/file_io.h"

namespace tandril::ui {

namespace {

constexpr const char* stateFileName = "shop-alerts.json";

bool stoppedHealth(const datadir::Health& h) { return h.Level > datadir::HealthInfo; }

ShopNotice stoppedNotice(const std::string& shop, const datadir::Health& h) {
  std::string message = h.Summary;
  if (!h.Detail.empty()) message += "\n" + h.Detail;
  return {fmt::format("Shop {} stopped syncing", Quote(shop)), message};
}

ShopNotice recoveredNotice(const std::string& shop, const datadir::Health& h) {
  return {fmt::format("Shop {} is syncing again", Quote(shop)), h.Summary};
}

}  // namespace

std::map<std::string, std::string> LoadStoppedShops(const std::string& stateDir) {
  std::map<std::string, std::string> out;
  auto text = platform::ReadFileIfExists(platform::JoinPath(stateDir, stateFileName));
  if (!text || !*text) return out;
  auto j = jsonread::Parse(**text);
  if (!j || !j->is_object()) return out;
  auto it = j->find("stopped");
  if (it == j->end() || !it->is_object()) return out;
  // Values that are not strings are skipped one by one, so a bad entry does not lose the others.
  for (const auto& [shop, when] : it->items())
    if (when.is_string()) out[shop] = when.get<std::string>();
  return out;
}

Status SaveStoppedShops(const std::string& stateDir, const std::map<std::string, std::string>& stopped) {
  if (auto st = platform::MakeDirs(stateDir); !st) return st;
  nlohmann::ordered_json j;
  j["stopped"] = nlohmann::ordered_json::object();
  for (const auto& [shop, when] : stopped) j["stopped"][shop] = when;
  // With replace, invalid UTF-8 in a shop name becomes a replacement character; the default
  // handler would make dump throw.
  const std::string text = j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  return platform::WriteFileAtomic(platform::JoinPath(stateDir, stateFileName), text, 0600, "shop-alerts-*.json");
}

ShopAlerts::ShopAlerts(Options o) : o_(std::move(o)) { stopped_ = LoadStoppedShops(o_.stateDir); }

std::vector<ShopNotice> ShopAlerts::observe(const ShopHealths& shops) {
  const auto now = (o_.clock ? *o_.clock : SystemClock()).Now();
  std::vector<ShopNotice> notices;
  bool changed = false;
  for (const auto& [shop, health] : shops) {
    const bool stopped = stoppedHealth(health);
    // An existing entry is left alone, so since stays at the start of the current state until a
    // flip resets it. With a hold of 2 minutes, a shop that stops at 10:00, recovers at 10:01 and
    // stops again at 10:01:30 is announced by the first pass from 10:03:30 on.
    auto [it, fresh] = seen_.try_emplace(shop, Seen{stopped, now});
    if (!fresh && it->second.stopped != stopped) it->second = Seen{stopped, now};
    const bool announced = stopped_.contains(shop);
    if (stopped == announced || now - it->second.since < o_.hold) continue;
    if (stopped) {
      stopped_[shop] = FormatRFC3339(FromSystem(now));
      notices.push_back(stoppedNotice(shop, health));
      log::Warn("shop stopped syncing, notifying", {{"tenant", shop}, {"summary", health.Summary}});
    } else {
      stopped_.erase(shop);
      notices.push_back(recoveredNotice(shop, health));
      log::Info("shop is syncing again, notifying", {{"tenant", shop}, {"summary", health.Summary}});
    }
    changed = true;
  }
  // Shops no longer configured are forgotten.
  for (auto it = stopped_.begin(); it != stopped_.end();) {
    const bool configured =
        std::any_of(shops.begin(), shops.end(), [&](const auto& s) { return s.first == it->first; });
    if (configured) {
      ++it;
    } else {
      // erase returns the next iterator, so this branch must not advance it again.
      it = stopped_.erase(it);
      changed = true;
    }
  }
  if (changed) save();
  return notices;
}

void ShopAlerts::save() {
  // After a failed write stopped_ still prevents repeats in this run, but the next start reads the
  // older file.
  if (auto st = SaveStoppedShops(o_.stateDir, stopped_); !st)
    log::Warn("failed to record which shops were announced as stopped", {{"err", st.error()}});
}

}  // namespace tandril::ui

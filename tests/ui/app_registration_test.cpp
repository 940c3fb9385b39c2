/*
 * Checks the codes and JSON bodies used to register the app. The requests are marshalled and
 * parsed back, so the assertions see the JSON types that go out, where an empty array, a null and
 * a string differ.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "core/base64.h"
#include "ui/wizard/app_registration.h"

namespace tandril::ui {
namespace {

TEST(NewChallengeCode, TwentyFourLowercaseHexAndNeverTheSame) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto code = newChallengeCode();
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{24}"))) << code;
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(NewChallengeCode, FailedRandomSourceFallsBackToNanoseconds) {
  // The injected source reports failure, which forces the fallback branch. One to nine digits keep
  // the number below 1,000,000,000, the nanoseconds in a second.
  auto code = challengeCodeFrom([](unsigned char*, size_t) { return false; });
  std::smatch m;
  ASSERT_TRUE(std::regex_match(code, m, std::regex("veltra-([0-9]{1,9})"))) << code;
  EXPECT_LT(std::stoll(m[1]), 1'000'000'000);
}

TEST(RegistrationRequest, WizardSendsEmptyOptionalScopesAndTheLogoSettingsSendsNulls) {
  auto wizard = nlohmann::json::parse(jtl::MarshalRegistrationRequest(wizardRegistrationRequest("1.2.3")));
  EXPECT_EQ(wizard["AppId"], "tandril/v1");
  EXPECT_EQ(wizard["Version"], "1.2.3");
  EXPECT_EQ(wizard["MandatoryApiScopes"], nlohmann::json::array({"all.read"}));
  EXPECT_EQ(wizard["OptionalApiScopes"], nlohmann::json::array());
  ASSERT_TRUE(wizard["AppIcon"].is_string());
  auto png = Base64Decode(wizard["AppIcon"].get<std::string>());
  ASSERT_TRUE(png.has_value());
  // The decoded bytes must begin with the eight-byte PNG signature, so the icon is plain Base64 of
  // an image.
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  auto settings = nlohmann::json::parse(jtl::MarshalRegistrationRequest(settingsRegistrationRequest("1.2.3")));
  EXPECT_TRUE(settings["OptionalApiScopes"].is_null());
  EXPECT_TRUE(settings["AppIcon"].is_null());
  EXPECT_EQ(settings["RegistrationType"], 0);
}

}  // namespace
}  // namespace tandril::ui

/*
 * Checks the settings validators against tables of input and expected message. Each test hands its
 * table to check(), which calls the validator on every row and treats an empty message as
 * acceptance.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/widgets/validators.h"

namespace tandril::ui {
namespace {

struct Case {
  std::string text;
  std::string want;  // empty: passes
};

// Success is turned into an empty string, so one comparison covers accepted and refused input.
// EXPECT lets the remaining rows run after a mismatch.
void check(const char* name, Status (*v)(std::string_view), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Status st = v(c.text);
    EXPECT_EQ(st ? std::string() : st.error().Message(), c.want) << name << "(\"" << c.text << "\")";
  }
}

// Surrounding spaces are ignored, but the scheme must be lower case.
TEST(Validators, JTLBaseURL) {
  check("ValidateJTLBaseURL", ValidateJTLBaseURL,
        {{"http://127.0.0.1:5883/api/eazybusiness/", ""},
         {" https://wawi.example/api/ ", ""},
         {"  ", "required"},
         {"", "required"},
         {"ftp://wawi/", "must start with http:// or https://"},
         {"HTTP://wawi/", "must start with http:// or https://"},
         {"http://wawi", "should end with / (added automatically on save)"}});
}

TEST(Validators, VeltraBaseURL) {
  check("ValidateVeltraBaseURL", ValidateVeltraBaseURL,
        {{"https://api.veltra.io/", ""},
         {"https://api.veltra.io", ""},
         {"\t", "required"},
         {"http://api.veltra.io/", "must start with https://"}});
}

// A leading number is enough, so "14 days" passes. The twenty-digit value overflows and gets the
// same message as text without a number.
TEST(Validators, PositiveDays) {
  check("ValidatePositiveDays", ValidatePositiveDays,
        {{"30", ""},
         {" 7 ", ""},
         {"14 days", ""},
         {"+3", ""},
         {"0", "whole number of days"},
         {"-2", "whole number of days"},
         {"", "whole number of days"},
         {"days", "whole number of days"},
         {"99999999999999999999", "whole number of days"}});
}

// Nothing is trimmed here: a leading space is refused. The length limit includes 64 itself.
TEST(Validators, TenantID) {
  check("ValidateTenantID", ValidateTenantID,
        {{"shop-de_1", ""},
         {std::string(64, 'a'), ""},
         {std::string(65, 'a'), "at most 64 characters"},
         {"", "required"},
         {".", "not a usable name"},
         {"..", "not a usable name"},
         {"shop de", "only letters, digits, - and _"},
         {"grün", "only letters, digits, - and _"},
         {"a/b", "only letters, digits, - and _"},
         {" shop", "only letters, digits, - and _"}});
}

}  // namespace
}  // namespace tandril::ui

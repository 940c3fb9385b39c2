/*
 * Checks the money, quantity, country, e-mail and text comparison helpers against worked values.
 * Tax rates go in as percentages, 19 for 19 %, but buildTaxArray puts a fraction into its entry.
 * It also rounds its amount to cents itself, whereas derived results of grossUnitPrice and
 * taxContainedIn are passed through round2 here before they are compared. Country codes outside
 * the table and addresses without a salt come back as they went in.
 */
#include "transform/amounts.h"

#include <gtest/gtest.h>

#include "transform/order_fields.h"

namespace tandril::transform {
namespace {

// 0.125 is exact in binary, so it is a true half and tests the direction on both sides of zero.
// 1.005 and 2.675 are stored slightly below the half; the added 1e-9 lifts them over it.
TEST(Round2, CentsWithHalvesAwayFromZero) {
  struct Case {
    double in, want;
  } cases[] = {
      {1.005 + 1e-9, 1.01}, {0.125, 0.13}, {-0.125, -0.13}, {2.675 + 1e-9, 2.68}, {14.3697, 14.37},
      {7.1849, 7.18},       {0.004, 0},    {-0.004, 0},     {1.19, 1.19},         {0, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(round2(c.in), c.want) << c.in;
}

// 0.2 would round to 0 but becomes 1, so a positive quantity never vanishes; -0.3 gets no such
// lift. Halves move away from zero: 2.5 gives 3, where rounding to even would give 2.
TEST(IntegerQuantity, RoundsAndLiftsPositiveFractions) {
  struct Case {
    double in, want;
  } cases[] = {
      {0.3, 1}, {0.2, 1}, {0.5, 1}, {1.5, 2}, {2.5, 3}, {2.4, 2}, {0, 0}, {-0.3, 0}, {-1.5, -2}, {3, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(integerQuantity(c.in), c.want) << c.in;
}

TEST(GrossUnitPrice, DerivedFromNetOnlyWhenGrossIsZero) {
  EXPECT_DOUBLE_EQ(round2(grossUnitPrice(10, 0, 19)), 11.9);
  // A gross price that is present wins even where it disagrees with the net one: 10 at 19 % would
  // be 11.9, yet 12 stays.
  EXPECT_DOUBLE_EQ(grossUnitPrice(10, 12, 19), 12);
  EXPECT_DOUBLE_EQ(grossUnitPrice(-5, 0, 0), -5);
}

TEST(TaxContainedIn, ZeroRateHasNoTax) {
  EXPECT_EQ(taxContainedIn(100, 0), 0);
  EXPECT_DOUBLE_EQ(round2(taxContainedIn(119, 19)), 19);
  // The tax is taken out of a gross amount, not added to it: 10.71 is 9.00 net plus 1.71.
  EXPECT_DOUBLE_EQ(round2(taxContainedIn(10.71, 19)), 1.71);
}

TEST(BuildTaxArray, OneVatEntryRoundedToCents) {
  auto taxes = buildTaxArray(7, 0.4579);
  ASSERT_EQ(taxes.size(), 1u);
  EXPECT_EQ(taxes[0].Title, "VAT");
  EXPECT_DOUBLE_EQ(taxes[0].TaxRate, 0.07);
  EXPECT_DOUBLE_EQ(taxes[0].TaxAmount, 0.46);
}

// The lookup neither folds case nor trims, so "de" and " DE" stay as they are. A code that already
// has three letters passes through too.
TEST(CountryIso2ToIso3, ExactTableOtherwiseUnchanged) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"DE", "DEU"}, {"AT", "AUT"}, {"CH", "CHE"}, {"GB", "GBR"}, {"GR", "GRC"},  {"KR", "KOR"},  {"RU", "RUS"},
      {"NZ", "NZL"}, {"de", "de"},  {"", ""},      {"XX", "XX"},  {"DEU", "DEU"}, {" DE", " DE"},
  };
  for (const auto& c : cases) EXPECT_EQ(countryIso2ToIso3(c.in), c.want) << c.in;
}

TEST(CountryIso2ToIso3, AllFortyCountries) {
  const char* two[] = {"DE", "US", "GB", "FR", "IT", "ES", "NL", "BE", "AT", "CH", "PL", "DK", "SE", "NO",
                       "FI", "PT", "IE", "LU", "CZ", "SK", "HU", "RO", "BG", "HR", "SI", "EE", "LV", "LT",
                       "GR", "TR", "CN", "JP", "KR", "IN", "BR", "CA", "AU", "NZ", "MX", "RU"};
  const char* three[] = {"DEU", "USA", "GBR", "FRA", "ITA", "ESP", "NLD", "BEL", "AUT", "CHE",
                         "POL", "DNK", "SWE", "NOR", "FIN", "PRT", "IRL", "LUX", "CZE", "SVK",
                         "HUN", "ROU", "BGR", "HRV", "SVN", "EST", "LVA", "LTU", "GRC", "TUR",
                         "CHN", "JPN", "KOR", "IND", "BRA", "CAN", "AUS", "NZL", "MEX", "RUS"};
  // The lists are paired by index, so a new country goes at the same place in both, and the bound
  // of 40 has to grow with them.
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(countryIso2ToIso3(two[i]), three[i]);
}

TEST(CustomerEmail, SaltedHashReplacesTheAddress) {
  // SHA-1 of "S" followed by "E".
  auto hashed = customerEmail("E", "S");
  EXPECT_EQ(hashed.rawEmail, "");
  EXPECT_EQ(hashed.emailHash, "5dce41c3c1fccd0c04d39f21a0cbde80a6071e2b");

  auto plain = customerEmail("Kunde@Example.de ", "");
  EXPECT_EQ(plain.rawEmail, "Kunde@Example.de ");  // untouched: no trimming, no case folding
  EXPECT_EQ(plain.emailHash, "");

  // No address means no hash, even with a salt; hashing the salt alone would give all customers
  // without an address the same value.
  auto none = customerEmail("", "salt");
  EXPECT_EQ(none.rawEmail, "");
  EXPECT_EQ(none.emailHash, "");
}

TEST(EqualFold, LettersOfEitherCase) {
  EXPECT_TRUE(equalFold("Defekt", "dEFEKT"));
  // Folding has to reach beyond ASCII: ö matches Ö, while ß is the same on both sides.
  EXPECT_TRUE(equalFold("Größe", "GRÖßE"));
  EXPECT_TRUE(equalFold("Łódź", "łÓDŹ"));
  EXPECT_FALSE(equalFold("Defekt", "Defekte"));
  EXPECT_FALSE(equalFold("a-b", "a_b"));
}

}  // namespace
}  // namespace tandril::transform

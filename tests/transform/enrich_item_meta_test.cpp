// Article and customer metadata on mapped orders: collection, tags, brand,
// weight and customer tags.
#include <gtest/gtest.h>

#include "transform/category_tree.h"
#include "transform/enrich.h"

namespace tandril::transform {
namespace {

// A > B > C and D > E; product groups with blanks; custom fields "Material" (1)
// and "Farbe" (2) configured.
Lookups shopLookups() {
  // Each table also holds an entry for a negative case: group 2 is blank, group 3 shares its name
  // with category 2, and manufacturer 2 and customer group 2 have empty names. Changing one of
  // these rows alters what several tables of cases below expect.
  Lookups lk;
  lk.Categories = std::make_shared<CategoryTree>(std::vector<jtl::Category>{
      {1, "A", 0, 1, 1}, {2, "B", 1, 2, 1}, {3, "C", 2, 3, 1}, {4, "D", 0, 1, 2}, {5, "E", 4, 2, 1}});
  lk.ProductGroups = {{1, "  Textil "}, {2, "   "}, {3, "B"}};
  lk.Manufacturers = {{1, "Nordwind"}, {2, ""}};
  // The keys decide which custom fields tag an article. The tag itself is the article's value for
  // that field, so the expected lists hold "Baumwolle" and never "Material".
  lk.CustomFieldTags = std::map<int64_t, std::string>{{1, "Material"}, {2, "Farbe"}};
  lk.CustomerGroups = {{1, "Händler"}, {2, ""}};
  lk.CustomerCategories = {{1, "Stammkunde"}};
  return lk;
}

jtl::Item article() {
  jtl::Item it;
  it.ID = 500;
  // Both ids exist in the tree. The inlined paths repeat the tree's own names, and without a tree
  // they yield no tags.
  it.Categories = {{3, "A -> B -> C"}, {5, "D -> E"}};
  it.ProductGroupID = 1;
  it.ManufacturerID = 1;
  it.Weights.ShippingWeight = 0.25;
  // The blanks around the first value must be trimmed, and field 3 must stay out of the tags
  // because shopLookups does not configure it.
  it.CustomFields = {{1, " Baumwolle "}, {2, "rot"}, {3, "nicht konfiguriert"}};
  return it;
}

TEST(EnrichItemMeta, FullArticle) {
  auto lk = shopLookups();
  veltra::LineItemV2 line;
  // This seeded tag must disappear: once an article yields tags of its own, they replace the list
  // instead of being merged into it.
  line.ProductTags = {"vom Mapper"};
  auto it = article();
  ApplyItemMeta(line, &it, lk);
  EXPECT_EQ(line.ProductCollection, "A > B > C");
  // The order is by byte value, so "rot" follows all the capitalised names.
  EXPECT_EQ(line.ProductTags, (std::vector<std::string>{"A", "B", "Baumwolle", "C", "D", "E", "Textil", "rot"}));
  EXPECT_EQ(line.ProductBrand, "Nordwind");
  EXPECT_EQ(line.ProductShippingWeightInGrams, 250);
}

TEST(EnrichItemMeta, ProductTagRules) {
  struct Case {
    std::string name;
    // Each change edits copies built for its own case, so a reset lookup or a cleared field does
    // not reach the next case.
    std::function<void(Lookups&, jtl::Item&)> change;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"no tree: group and custom fields still tag",
       [](Lookups& lk, jtl::Item&) { lk.Categories.reset(); },
       {"Baumwolle", "Textil", "rot"}},
      {"blank group adds nothing",
       [](Lookups&, jtl::Item& it) { it.ProductGroupID = 2; },
       {"A", "B", "Baumwolle", "C", "D", "E", "rot"}},
      {"unknown group",
       [](Lookups&, jtl::Item& it) { it.ProductGroupID = 99; },
       {"A", "B", "Baumwolle", "C", "D", "E", "rot"}},
      {"no custom fields configured",
       [](Lookups& lk, jtl::Item&) { lk.CustomFieldTags.reset(); },
       {"A", "B", "C", "D", "E", "Textil"}},
      {"group equal to a category name appears once",
       [](Lookups& lk, jtl::Item& it) {
         // Group 3 is named "B" like category 2, so the two sources must collapse into one tag.
         it.ProductGroupID = 3;
         lk.CustomFieldTags.reset();
       },
       {"A", "B", "C", "D", "E"}},
      {"nothing beyond the categories",
       [](Lookups&, jtl::Item& it) {
         it.ProductGroupID = 0;
         it.CustomFields.clear();
       },
       {"A", "B", "C", "D", "E"}},
      {"blank custom-field value adds nothing",
       [](Lookups&, jtl::Item& it) {
         it.ProductGroupID = 0;
         it.CustomFields = {{1, "  "}};
       },
       {"A", "B", "C", "D", "E"}},
  };
  for (const auto& c : cases) {
    auto lk = shopLookups();
    auto it = article();
    c.change(lk, it);
    EXPECT_EQ(productTags(it, lk), c.tags) << c.name;
  }
}

// Kilograms become whole grams, and a result of zero or less leaves the weight unset: 0.0004 kg is
// 0.4 g and rounds to 0, while 1.2346 kg is 1234.6 g and becomes 1235. Manufacturer 9 is unknown
// and 2 has an empty name, so both leave the brand empty.
TEST(EnrichItemMeta, WeightAndBrandRules) {
  struct Case {
    double kg;
    int64_t manufacturer;
    std::optional<double> grams;
    std::string brand;
  };
  const Case cases[] = {
      {0.25, 1, 250, "Nordwind"}, {0.0004, 1, std::nullopt, "Nordwind"},
      {0.0005, 2, 1, ""},  // half a gram rounds up; an empty brand name is not set
      {1.2346, 9, 1235, ""},      {0, 0, std::nullopt, ""},
      {-1, 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto lk = shopLookups();
    auto it = article();
    it.Weights.ShippingWeight = c.kg;
    it.ManufacturerID = c.manufacturer;
    veltra::LineItemV2 line;
    ApplyItemMeta(line, &it, lk);
    EXPECT_EQ(line.ProductShippingWeightInGrams, c.grams) << c.kg;
    EXPECT_EQ(line.ProductBrand, c.brand) << c.kg;
  }
}

// A null article and an article without categories, group or fields must both leave earlier values
// standing. Tags and collection are overwritten only when there is something to put in their
// place.
TEST(EnrichItemMeta, AbsentArticleOrNothingToAddKeepsTheLine) {
  auto lk = shopLookups();
  veltra::LineItemV2 line;
  line.ProductTags = {"vom Mapper"};
  line.ProductCollection = "vorher";
  ApplyItemMeta(line, nullptr, lk);
  jtl::Item bare;
  ApplyItemMeta(line, &bare, lk);
  EXPECT_EQ(line.ProductTags, std::vector<std::string>{"vom Mapper"});
  EXPECT_EQ(line.ProductCollection, "vorher");
  EXPECT_FALSE(line.ProductShippingWeightInGrams);
}

// Unlike article tags, customer tags are merged with those already on the order. The merged list
// is sorted and free of duplicates, so "zzz", "Alt" plus "Stammkunde" comes out as "Alt",
// "Stammkunde", "zzz".
TEST(EnrichCustomerMeta, Tags) {
  struct Case {
    std::vector<std::string> existing;
    int64_t group, category;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {{}, 1, 1, {"Händler", "Stammkunde"}},
      {{"Händler"}, 1, 0, {"Händler"}},  // already there: once
      {{"zzz", "Alt"}, 0, 1, {"Alt", "Stammkunde", "zzz"}},
      {{}, 2, 9, {}},  // empty and unknown names add nothing
  };
  auto lk = shopLookups();
  for (const auto& c : cases) {
    veltra::OrderV2 o;
    o.Customer.Tags = c.existing;
    jtl::Customer cu;
    cu.ID = 1;
    cu.CustomerGroupID = c.group;
    cu.CustomerCategoryID = c.category;
    ApplyCustomerMeta(o, &cu, lk);
    EXPECT_EQ(o.Customer.Tags, c.tags);
  }
}

}  // namespace
}  // namespace tandril::transform

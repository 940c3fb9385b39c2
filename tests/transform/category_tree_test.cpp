// Category paths and tags of articles: the deepest category, tie rules, inlined
// reference paths, loops in the parent chain and the depth bound.
#include <gtest/gtest.h>

#include "transform/category_tree.h"

namespace tandril::transform {
namespace {

jtl::Category cat(int64_t id, std::string name, int64_t parent, int64_t sort = 1) {
  return {id, std::move(name), parent, 0, sort};
}
jtl::CategoryRef ref(int64_t id, std::string name = "") { return {id, std::move(name)}; }

// A > B > C, D > E, a loop X <-> Y, a category that is its own parent.
CategoryTree sampleTree() {
  return CategoryTree({cat(1, "A", 0), cat(2, "B", 1), cat(3, "C", 2), cat(4, "D", 0), cat(5, "E", 4), cat(20, "X", 21),
                       cat(21, "Y", 20), cat(30, "Selbst", 30), cat(40, "", 1), cat(41, "Blatt", 40),
                       cat(50, "Verwaist", 999)});
}

TEST(CategoryTree, DeepestPathAndEveryLevelAsTag) {
  auto tree = sampleTree();
  std::vector<jtl::CategoryRef> refs{ref(5), ref(3)};
  EXPECT_EQ(tree.CollectionPath(refs), "A > B > C");
  EXPECT_EQ(tree.Tags(refs), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST(CategoryTree, PathNames) {
  auto tree = sampleTree();
  struct Case {
    int64_t id;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {3, {"A", "B", "C"}},
      {20, {"Y", "X"}},      // the walk stops at the repeated id
      {30, {"Selbst"}},      // own parent
      {41, {"A", "Blatt"}},  // nameless level left out
      {50, {"Verwaist"}},    // parent unknown: a root
      {777, {}},             // not in the tree
  };
  for (const auto& c : cases) EXPECT_EQ(tree.pathNames(tree.candidate(ref(c.id))), c.names) << c.id;
}

TEST(CategoryTree, WalkIsBoundedTo32Levels) {
  std::vector<jtl::Category> chain;
  for (int64_t id = 100; id < 140; ++id) chain.push_back(cat(id, "L" + std::to_string(id), id == 100 ? 0 : id - 1));
  CategoryTree tree(chain);
  auto names = tree.pathNames(tree.candidate(ref(139)));
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.front(), "L108");
  EXPECT_EQ(names.back(), "L139");
}

TEST(CategoryTree, TiesGoToSmallerSortNumberThenSmallerId) {
  CategoryTree tree({cat(1, "R", 0), cat(7, "Sieben", 1, 2), cat(8, "Acht", 1, 1), cat(9, "Neun", 1, 1)});
  EXPECT_EQ(tree.CollectionPath({ref(7), ref(9), ref(8)}), "R > Acht");  // sort 1 beats 2; id 8 beats 9
  EXPECT_EQ(tree.deepest({ref(9), ref(7)})->ID, 9);
  // The same category twice: the first reference stays.
  auto best = tree.deepest({ref(8, "erste"), ref(8, "zweite")});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->ID, 8);
  EXPECT_FALSE(tree.deepest({}).has_value());
}

TEST(CategoryTree, UnknownCategoryUsesTheInlinedReferencePath) {
  auto tree = sampleTree();
  std::vector<jtl::CategoryRef> refs{ref(1), ref(900, "Garten -> Werkzeug")};
  // Two inlined levels are deeper than the one-level root A.
  EXPECT_EQ(tree.CollectionPath(refs), "Garten > Werkzeug");
  EXPECT_EQ(tree.Tags(refs), (std::vector<std::string>{"A", "Garten", "Werkzeug"}));
  EXPECT_EQ(tree.CollectionPath({ref(901)}), "");
  EXPECT_TRUE(tree.Tags({ref(901)}).empty());
}

TEST(CategoryTree, NamelessTreeEntryTakesTheReferenceName) {
  CategoryTree tree({cat(1, "Wurzel", 0), cat(2, "", 1)});
  EXPECT_EQ(tree.CollectionPath({ref(2, "Ast")}), "Wurzel > Ast");
}

TEST(CategoryTree, TagsSortByByteValue) {
  CategoryTree tree({cat(1, "Zubehör", 0), cat(2, "Äpfel", 0), cat(3, "apfel", 0)});
  EXPECT_EQ(tree.Tags({ref(1), ref(2), ref(3)}), (std::vector<std::string>{"Zubehör", "apfel", "Äpfel"}));
}

TEST(CategoryTree, SplitInlinedPath) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"Kleidung", {"Kleidung"}},
      {"Kleidung -> Herren -> Hemden", {"Kleidung", "Herren", "Hemden"}},
      {"  Kleidung  ->  Herren ", {"Kleidung", "Herren"}},
      {"A ->  -> B", {"A", "B"}},
      {"A->B", {"A->B"}},
      {" -> A", {"A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitInlinedPath(c.name), c.parts) << c.name;
}

}  // namespace
}  // namespace tandril::transform

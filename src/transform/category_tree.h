// The category index of a tenant and the rules that turn an article's category
// references into a collection path ("Kleidung > Herren > Hemden") and tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jtl/item.h"
#include "jtl/master_records.h"

namespace tandril::transform {

// Walks towards the root stop after this many levels, so a broken parent chain
// cannot run away.
inline constexpr int maxCategoryDepth = 32;

// Read-only after construction; a category whose parent is not in the index is a root.
class CategoryTree {
 public:
  CategoryTree() = default;
  // A later entry with the same id replaces an earlier one.
  explicit CategoryTree(const std::vector<jtl::Category>& categories);

  size_t Len() const { return byID.size(); }

  // The path of the deepest assigned category, levels joined with " > "; empty
  // without references.
  std::string CollectionPath(const std::vector<jtl::CategoryRef>& refs) const;
  // Every level of every assigned category, de-duplicated and sorted by byte value.
  std::vector<std::string> Tags(const std::vector<jtl::CategoryRef>& refs) const;

  // The tree's category of a reference (its empty name filled from the reference),
  // or one made of the reference alone when the tree does not know the id.
  jtl::Category candidate(const jtl::CategoryRef& ref) const;
  // The reference whose candidate lies deepest; ties go to the smaller sort
  // number, then the smaller id, then the earlier reference.
  std::optional<jtl::Category> deepest(const std::vector<jtl::CategoryRef>& refs) const;
  // Levels of the category's path, or of the reference's inlined path when the
  // tree does not know it.
  size_t depthOf(const jtl::Category& category, const jtl::CategoryRef& ref) const;
  // Non-empty names from the root down to the category; empty when the id is
  // unknown. Ends at a root, at a repeated id or after maxCategoryDepth levels.
  std::vector<std::string> pathNames(const jtl::Category& category) const;

 private:
  std::unordered_map<int64_t, jtl::Category> byID;
};

// JTL renders a category reference's name as a whole path "A -> B -> C": the
// levels without surrounding blanks, empty ones dropped.
std::vector<std::string> splitInlinedPath(std::string_view name);

}  // namespace tandril::transform

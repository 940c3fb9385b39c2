/*
 * Indexes categories by id and turns an article's references into one collection path or a tag
 * list. Each reference first becomes a candidate category, whose names pathNames then collects by
 * following parent ids upwards. When that walk yields nothing, the levels are split out of the
 * reference's own name instead. CollectionPath uses the one reference that deepest picks, while
 * Tags merges the levels of all of them.
 */
#include "transform/category_tree.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/text.h"

namespace tandril::transform {
namespace {

std::string joinPath(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += " > ";
    out += names[i];
  }
  return out;
}

}  // namespace

CategoryTree::CategoryTree(const std::vector<jtl::Category>& categories) {
  byID.reserve(categories.size());
  for (const auto& c : categories) byID[c.ID] = c;
}

jtl::Category CategoryTree::candidate(const jtl::CategoryRef& ref) const {
  if (auto it = byID.find(ref.CategoryID); it != byID.end()) {
    jtl::Category c = it->second;
    if (c.Name.empty()) c.Name = ref.Name;
    return c;
  }
  jtl::Category c;
  c.ID = ref.CategoryID;
  c.Name = ref.Name;
  return c;
}

std::vector<std::string> CategoryTree::pathNames(const jtl::Category& category) const {
  std::vector<std::string> names;
  auto it = byID.find(category.ID);
  // An unknown id ends here even if the candidate has a name; the empty result is what makes
  // callers fall back to splitting the name.
  if (it == byID.end()) return names;
  std::unordered_set<int64_t> visited;
  // The starting category's name comes from the caller: a candidate may carry its
  // reference's name where the tree has none.
  const jtl::Category* current = &category;
  // The insert fails on an id already seen, so with A under B and B under A the walk takes A, then
  // B, and stops. Nameless levels still count as steps but add no name.
  for (int steps = 0; steps < maxCategoryDepth && visited.insert(current->ID).second; ++steps) {
    if (!current->Name.empty()) names.push_back(current->Name);
    auto parent = byID.find(current->ParentCategoryID);
    if (parent == byID.end()) break;
    current = &parent->second;
  }
  std::reverse(names.begin(), names.end());
  return names;
}

size_t CategoryTree::depthOf(const jtl::Category& category, const jtl::CategoryRef& ref) const {
  size_t n = pathNames(category).size();
  // Both ways of counting give comparable numbers, so an unknown reference named "A -> B -> C" has
  // depth 3 and beats a known category at depth 2.
  return n ? n : splitInlinedPath(ref.Name).size();
}

std::optional<jtl::Category> CategoryTree::deepest(const std::vector<jtl::CategoryRef>& refs) const {
  if (refs.empty()) return std::nullopt;
  jtl::Category best = candidate(refs.front());
  size_t bestDepth = depthOf(best, refs.front());
  for (size_t i = 1; i < refs.size(); ++i) {
    jtl::Category c = candidate(refs[i]);
    size_t depth = depthOf(c, refs[i]);
    // Each later criterion is consulted only when the earlier ones are equal, and the comparisons
    // are strict, so on a full tie the earlier reference stays.
    bool better = depth != bestDepth                ? depth > bestDepth
                  : c.SortNumber != best.SortNumber ? c.SortNumber < best.SortNumber
                                                    : c.ID < best.ID;
    if (better) {
      best = std::move(c);
      bestDepth = depth;
    }
  }
  return best;
}

std::string CategoryTree::CollectionPath(const std::vector<jtl::CategoryRef>& refs) const {
  auto best = deepest(refs);
  if (!best) return {};
  auto names = pathNames(*best);
  // For an id outside the index, the candidate's name is the reference's name, so the inlined path
  // is still available here.
  if (names.empty()) names = splitInlinedPath(best->Name);
  return joinPath(names);
}

std::vector<std::string> CategoryTree::Tags(const std::vector<jtl::CategoryRef>& refs) const {
  std::set<std::string> tags;
  for (const auto& ref : refs) {
    auto names = pathNames(candidate(ref));
    if (names.empty()) names = splitInlinedPath(ref.Name);
    tags.insert(names.begin(), names.end());
  }
  return {tags.begin(), tags.end()};
}

std::vector<std::string> splitInlinedPath(std::string_view name) {
  std::vector<std::string> parts;
  constexpr std::string_view sep = " -> ";
  size_t start = 0;
  // A separator at the very end leaves start equal to the size, which is still a valid position
  // for substr and yields an empty part. "A ->  -> C" gives A and C, because the blank level
  // between them is dropped.
  while (start <= name.size()) {
    size_t at = name.find(sep, start);
    std::string_view part = name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    part = TrimSpace(part);
    if (!part.empty()) parts.emplace_back(part);
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return parts;
}

}  // namespace tandril::transform

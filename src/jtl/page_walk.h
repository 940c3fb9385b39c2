// Walking JTL-Wawi's paged lists. Every walk goes through PageWalk, so that no
// answer can keep one going: a next page that does not lie after the current
// one, or pages far beyond what the first page announced, end the walk with an
// error that names the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "jtl/paged.h"

namespace tandril::jtl {

// What a page says about the pages after it.
struct PageLinks {
  bool hasNext = false;
  std::optional<int64_t> next;  // "nextPageNumber"
  int64_t totalItems = 0;
  int64_t totalPages = 0;
  int64_t pageSize = 0;
  bool empty = false;  // the page held no items
};

template <typename T>
PageLinks LinksOf(const PagedResponse<T>& r) {
  return {r.HasNextPage, r.NextPageNumber, r.TotalItems, r.TotalPages, r.PageSize, r.Items.empty()};
}

enum class PageRule {
  // Ends at "hasNextPage" false or without "nextPageNumber".
  followNext,
  // Ends at "hasNextPage" false; without "nextPageNumber" the next page is this one + 1.
  countOn,
  // As countOn, but a page without items that names no next page also ends the walk.
  countOnWhileItems,
};

// Pages past the first page's announcement a walk still follows: lists grow
// while they are walked (an import of a large shop takes hours).
int64_t PageWalkMargin(int64_t announcedPages);

class PageWalk {
 public:
  // `list` names the walk in errors ("list orders"); `pageSize` is the size asked for.
  PageWalk(std::string list, PageRule rule, int64_t pageSize, int64_t startPage = 1);

  // The page to read now.
  int64_t Page() const { return page_; }

  // After reading Page(): true when there is a next page (Page() is then that
  // one), false at the end of the list. An error when the server names a next
  // page at or before this one, or goes on past the announced pages and the margin.
  Result<bool> Next(const PageLinks& links);

 private:
  std::string list_;
  PageRule rule_;
  int64_t pageSize_;
  int64_t page_;
  std::optional<int64_t> lastAllowed_;  // set by the first page read
  int64_t announced_ = 0;
};

}  // namespace tandril::jtl

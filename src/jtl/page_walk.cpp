#include "jtl/page_walk.h"

#include <fmt/format.h>

#include <algorithm>

namespace tandril::jtl {

namespace {

// The totals are the server's too: however large they are, no walk goes on
// past this many pages (a billion orders in pages of 1,000).
constexpr int64_t maxAnnouncedPages = 1'000'000;

// The pages the first page announced: its page count, or its item count in
// pages of the size it used (or was asked for).
int64_t announcedPages(const PageLinks& l, int64_t asked) {
  int64_t pages = std::clamp<int64_t>(l.totalPages, 0, maxAnnouncedPages);
  const int64_t size = l.pageSize > 0 ? l.pageSize : asked;
  if (size > 0 && l.totalItems > 0) pages = std::max(pages, std::min(l.totalItems / size + 1, maxAnnouncedPages));
  return pages;
}

}  // namespace

int64_t PageWalkMargin(int64_t announcedPages) { return std::max<int64_t>(16, announcedPages / 4); }

PageWalk::PageWalk(std::string list, PageRule rule, int64_t pageSize, int64_t startPage)
    : list_(std::move(list)), rule_(rule), pageSize_(pageSize), page_(startPage < 1 ? 1 : startPage) {}

Result<bool> PageWalk::Next(const PageLinks& l) {
  if (!lastAllowed_) {
    announced_ = announcedPages(l, pageSize_);
    lastAllowed_ = std::max(announced_, page_) + PageWalkMargin(announced_);
  }
  if (!l.hasNext) return false;
  int64_t next;
  if (l.next) {
    next = *l.next;
  } else if (rule_ == PageRule::followNext || (rule_ == PageRule::countOnWhileItems && l.empty)) {
    return false;
  } else {
    next = page_ + 1;
  }
  if (next <= page_) return Fail(fmt::format("{}: page {} names page {} as the next one", list_, page_, next));
  if (next > *lastAllowed_)
    return Fail(fmt::format("{}: the pages go on past page {}, though the first page announced {}", list_,
                            *lastAllowed_, announced_));
  page_ = next;
  return true;
}

}  // namespace tandril::jtl

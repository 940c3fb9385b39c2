// The envelope of JTL-Wawi's paged list answers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tandril::jtl {

template <typename T>
struct PagedResponse {
  int64_t TotalItems = 0;  // "totalItems": over all pages
  int64_t PageNumber = 0;  // "pageNumber": counted from 1
  int64_t PageSize = 0;    // "pageSize"
  int64_t TotalPages = 0;  // "totalPages"
  bool HasPreviousPage = false;
  bool HasNextPage = false;
  std::optional<int64_t> NextPageNumber;  // absent when the server does not say
  std::vector<T> Items;
};

}  // namespace tandril::jtl

// A return, or a credit note converted into one, together with its lines; and
// the refund map handed to the mapper: JTL order id -> its refund entries.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "jtl/returns.h"

namespace tandril::transform {

struct ReturnWithItems {
  jtl::Return Return;
  std::vector<jtl::ReturnLineItem> Items;
};

// Entries of one order keep the order they were added in.
using RefundMap = std::unordered_map<int64_t, std::vector<ReturnWithItems>>;

}  // namespace tandril::transform

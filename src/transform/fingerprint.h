// Order fingerprints for change detection: the tier-1 fingerprint over the fields
// the order list carries (plus the refunds' fingerprint), the full fingerprint
// over the order, its lines and its refund entries. SHA-256 as 64 lower-case hex
// digits. Stored fingerprints are compared as texts, so the hashed texts must
// never change layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jtl/orders.h"
#include "transform/digest.h"
#include "transform/return_with_items.h"

namespace tandril::transform {

// `refundFingerprint` may be empty (no credited refund lines).
std::string HashOrderLevel(const jtl::SalesOrder& order, std::string_view refundFingerprint, std::string_view idPrefix);
std::string HashOrder(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                      const std::vector<ReturnWithItems>& returns, std::string_view idPrefix);
// Independent of the order in which entries and lines arrive; empty when no line is credited.
std::string RefundFingerprint(const std::vector<ReturnWithItems>& returns);

// The order-level text shared by both order fingerprints.
void writeOrderLevelFields(Sha256Stream& h, const jtl::SalesOrder& order, std::string_view idPrefix);

// The exact texts the fingerprints above hash.
std::string orderLevelText(const jtl::SalesOrder& order, std::string_view refundFingerprint, std::string_view idPrefix);
std::string fullText(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                     const std::vector<ReturnWithItems>& returns, std::string_view idPrefix);
// The sorted refund lines, each followed by a line feed.
std::string refundText(const std::vector<ReturnWithItems>& returns);

}  // namespace tandril::transform

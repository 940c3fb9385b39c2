// The last synced position per data stream ("orders").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "store/database.h"

namespace tandril::store {

class WatermarkManager {
 public:
  explicit WatermarkManager(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  // The stored RFC 3339 text; "" when the stream has none yet.
  Result<std::string> Get(const Context& ctx, std::string_view source) const;
  // Stores the value; each write counts one in total_synced.
  Status Update(const Context& ctx, std::string_view source, std::string_view value) const;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace tandril::store

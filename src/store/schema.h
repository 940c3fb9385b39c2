// The schema of a tenant's database and its upgrade from older versions.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/database.h"

namespace tandril::store {

inline constexpr int currentSchemaVersion = 5;

// The whole schema as one script; every table and index is created IF NOT EXISTS.
extern const std::string_view schemaText;

// A column that databases of older versions lack.
struct ColumnMigration {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};
// Applied in this order.
const std::vector<ColumnMigration>& columnMigrations();

// Creates what is missing, adds the missing columns and records the schema
// version once. Running it on a current database changes nothing.
Status Migrate(const Context& ctx, Database& db);
inline Status Migrate(Database& db) { return Migrate(Context::Background(), db); }

}  // namespace tandril::store

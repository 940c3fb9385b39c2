/*
 * Keeps one row per source with its last position and a count of writes. Get and Update each run
 * one statement on a connection lent by the database, and name the source in their errors.
 */
#include "store/watermark.h"

#include <fmt/format.h>

namespace tandril::store {

Result<std::string> WatermarkManager::Get(const Context& ctx, std::string_view source) const {
  auto r = db_->With(ctx, [&](Conn& c) -> Result<std::string> {
    auto row = c.QueryRow("SELECT watermark_value FROM sync_watermarks WHERE source_name = ?", source);
    if (!row) return std::unexpected(row.error());
    return row->Text(0);
  });
  // A source without a row is no failure, so this test precedes the general one.
  if (!r && Is(r.error(), ErrNoRows())) return std::string();
  if (!r) return FailWrap(r.error(), fmt::format("get watermark for {}", source));
  return r;
}

Status WatermarkManager::Update(const Context& ctx, std::string_view source, std::string_view value) const {
  auto r = db_->With(ctx, [&](Conn& c) {
    // Insert and update are one statement, so value and count change together: the first write
    // stores total_synced 1, the second makes it 2.
    return c.Exec(
        "INSERT INTO sync_watermarks (source_name, watermark_value, last_synced_at, total_synced)\n"
        "\t\t VALUES (?, ?, datetime('now'), 1)\n"
        "\t\t ON CONFLICT(source_name) DO UPDATE SET\n"
        "\t\t   watermark_value = excluded.watermark_value,\n"
        "\t\t   last_synced_at = datetime('now'),\n"
        "\t\t   total_synced = sync_watermarks.total_synced + 1",
        source, value);
  });
  if (!r) return FailWrap(r.error(), fmt::format("update watermark for {}", source));
  return {};
}

}  // namespace tandril::store

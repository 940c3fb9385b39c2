// What a command file asks the engine to do ("type"); also the "operation" that
// status.json shows while a command other than sync_now runs.
#pragma once

#include <string_view>

#include "core/error.h"
#include "datadir/enum_text.h"

namespace tandril::datadir {

enum class CommandType {
  SyncNow,               // the normal cycle work, at once
  ReexportAllLocal,      // re-send every stored payload
  ReexportRangeLocal,    // re-send the stored payloads of a date range
  ReexportFullJTL,       // re-read every order from JTL-Wawi and send it
  ResyncRangeJTL,        // re-read a date range from JTL-Wawi and send it
  RecoverRefusedOrders,  // re-read and re-send what Veltra refused
};

inline constexpr EnumText<CommandType> commandTypeTexts[] = {
    {CommandType::SyncNow, "sync_now"},
    {CommandType::ReexportAllLocal, "reexport_all_local"},
    {CommandType::ReexportRangeLocal, "reexport_range_local"},
    {CommandType::ReexportFullJTL, "reexport_full_jtl"},
    {CommandType::ResyncRangeJTL, "resync_range_jtl"},
    {CommandType::RecoverRefusedOrders, "recover_refused_orders"},
};
static_assert(CoversInOrder(commandTypeTexts, CommandType::RecoverRefusedOrders));

constexpr std::string_view ToText(CommandType t) { return TextOf(commandTypeTexts, t); }
inline Result<CommandType> ParseCommandType(std::string_view text) {
  return ParseEnumText(commandTypeTexts, "command type", text);
}

}  // namespace tandril::datadir

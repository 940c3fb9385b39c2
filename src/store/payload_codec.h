// Stored order payloads take little room: order_hashes.last_payload_json holds
// the payload deflated (a BLOB) instead of its JSON text. A row written by an
// older version still holds the text, which reads as it is.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "store/statement.h"

namespace tandril::store {

// The JSON text deflated with the payload dictionary, behind a format byte.
std::string PackPayload(std::string_view json);
// The JSON text of a packed payload; bytes without the format byte are the text.
Result<std::string> UnpackPayload(std::string_view packed);
// The payload in column `col` of the row: a BLOB is unpacked, a text taken as
// it is, NULL gives the empty text.
Result<std::string> StoredPayload(const Stmt& row, int col);

}  // namespace tandril::store

// Lower-casing of master-data names for matching configured names against
// JTL-Wawi's spelling.
#pragma once

#include <string>
#include <string_view>

namespace tandril::transform {

// Lower case for ASCII and the Latin letters of U+00C0...U+017F (Ä -> ä, Ł -> ł),
// which covers the names of European shops; other characters are kept as they are.
std::string lowerText(std::string_view s);

}  // namespace tandril::transform

// gzip compression of a finished log backup.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace tandril::log {

// Writes the gzip form of src to dst (replacing it). On failure no partial dst is
// left behind; src is never touched.
Status GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace tandril::log

/*
 * Compresses one file into another through two fixed 64 KiB buffers, so memory use does not grow
 * with the file. The output goes to a temporary file in the destination's folder, which is renamed
 * over the destination once compression and close have succeeded. Each step runs only if the one
 * before it did, and one failure branch discards the temporary file.
 */
#include "logging/gzip_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <vector>

#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "platform/utf8_path.h"

namespace tandril::log {

namespace {

// 15 window bits plus 16 asks zlib for a gzip header and trailer instead of zlib's own.
constexpr int gzipWindowBits = 15 + 16;
constexpr size_t chunk = 64 * 1024;

Status compress(platform::File& in, platform::TempFile& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Fail("zlib: deflateInit2 failed");
  std::vector<char> inBuf(chunk), outBuf(chunk);
  Status result;
  int flush = Z_NO_FLUSH;
  do {
    auto got = in.Read(inBuf.data(), inBuf.size());
    if (!got) {
      result = FailWrap(got.error(), "read");
      break;
    }
    zs.next_in = reinterpret_cast<Bytef*>(inBuf.data());
    zs.avail_in = static_cast<uInt>(*got);
    // An empty read marks the end of the input; Z_FINISH then makes deflate put out what it still
    // holds and the gzip trailer. An empty source therefore still gives a complete gzip file.
    flush = *got == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
      zs.avail_out = static_cast<uInt>(outBuf.size());
      int rc = deflate(&zs, flush);
      // Z_BUF_ERROR is left alone: it comes when the call before filled the output exactly and
      // nothing was left to do.
      if (rc == Z_STREAM_ERROR) {
        result = Fail("zlib: deflate failed");
        // Leaves the inner loop only; the failed result then ends the outer one, so deflateEnd
        // still runs.
        break;
      }
      if (auto st = out.Write(std::string_view(outBuf.data(), outBuf.size() - zs.avail_out)); !st) {
        result = FailWrap(st.error(), "write");
        break;
      }
    } while (zs.avail_out == 0);
  } while (result && flush != Z_FINISH);
  deflateEnd(&zs);
  return result;
}

}  // namespace

Status GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  // Neither end follows a link: the log folder may be one desktop users can see into.
  auto in = platform::OpenForReadNoFollow(platform::PathText(src));
  if (!in) return FailWrap(in.error(), fmt::format("compress {}", platform::PathText(src)));
  auto out =
      platform::TempFile::Create(platform::PathText(dst.parent_path()), platform::PathText(dst.filename()) + ".*.part");
  if (!out) return FailWrap(out.error(), fmt::format("create {}", platform::PathText(dst)));
  Status st = out->SetMode(0644);
  if (st) st = compress(*in, *out);
  if (st) st = out->Close();
  if (st) st = platform::ReplaceRename(out->Path(), platform::PathText(dst));
  if (!st) {
    out->Discard();
    return FailWrap(st.error(), fmt::format("compress {}", platform::PathText(src)));
  }
  return {};
}

}  // namespace tandril::log

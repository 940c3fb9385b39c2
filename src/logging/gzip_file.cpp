#include "logging/gzip_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "logging/utf8_path.h"

namespace tandril::log {

namespace {

// 15 window bits plus 16 asks zlib for a gzip header and trailer instead of zlib's own.
constexpr int gzipWindowBits = 15 + 16;
constexpr size_t chunk = 64 * 1024;

Status compress(std::ifstream& in, std::ofstream& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Fail("zlib: deflateInit2 failed");
  std::vector<char> inBuf(chunk), outBuf(chunk);
  Status result;
  int flush = Z_NO_FLUSH;
  do {
    in.read(inBuf.data(), static_cast<std::streamsize>(inBuf.size()));
    if (in.bad()) {
      result = Fail("read failed");
      break;
    }
    zs.next_in = reinterpret_cast<Bytef*>(inBuf.data());
    zs.avail_in = static_cast<uInt>(in.gcount());
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
      zs.avail_out = static_cast<uInt>(outBuf.size());
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        result = Fail("zlib: deflate failed");
        break;
      }
      out.write(outBuf.data(), static_cast<std::streamsize>(outBuf.size() - zs.avail_out));
      if (!out) {
        result = Fail("write failed");
        break;
      }
    } while (zs.avail_out == 0);
  } while (result && flush != Z_FINISH);
  deflateEnd(&zs);
  return result;
}

}  // namespace

Status GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: cannot read the file", PathText(src)));
  Status st;
  {
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(fmt::format("create {}: cannot write the file", PathText(dst)));
    st = compress(in, out);
    if (st) {
      out.close();
      if (!out) st = Fail("close failed");
    }
  }
  if (!st) {
    std::error_code ec;
    std::filesystem::remove(dst, ec);
    return FailWrap(st.error(), fmt::format("compress {}", PathText(src)));
  }
  return {};
}

}  // namespace tandril::log

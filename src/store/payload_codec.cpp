#include "store/payload_codec.h"

#include <zlib.h>

#include <cstdint>

#include "core/lending_pool.h"
#include "store/payload_dictionary.h"

namespace tandril::store {

namespace {

// Format byte 1: the text's length (4 bytes, little-endian), then a zlib stream
// deflated with payloadDictionaryV1. A new dictionary needs a new format byte:
// stored rows keep the one they were written with.
constexpr unsigned char formatV1 = 1;
constexpr size_t headerSize = 5;
constexpr size_t maxDeflateRatio = 1032;
// Level 1 keeps packing a payload within a few µs; the dictionary gives most of
// the gain on records this small.
constexpr int deflateLevel = 1;

const Bytef* dictionary() { return reinterpret_cast<const Bytef*>(payloadDictionaryV1.data()); }

// Streams are reset between payloads instead of set up anew, and lent out
// (core/lending_pool.h says why not per thread).
struct deflater {
  z_stream zs{};
  bool ok = false;
  deflater() { ok = deflateInit2(&zs, deflateLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~deflater() {
    if (ok) deflateEnd(&zs);
  }
};
struct inflater {
  z_stream zs{};
  bool ok = false;
  inflater() { ok = inflateInit2(&zs, 15) == Z_OK; }
  ~inflater() {
    if (ok) inflateEnd(&zs);
  }
};

LendingPool<deflater>& deflaters() {
  static LendingPool<deflater> pool;
  return pool;
}

LendingPool<inflater>& inflaters() {
  static LendingPool<inflater> pool;
  return pool;
}

}  // namespace

std::string PackPayload(std::string_view json) {
  auto lease = deflaters().Borrow();
  deflater& d = *lease;
  // Nothing to gain, or no stream: the text is kept as it is (a JSON text never
  // starts with the format byte).
  if (json.empty() || !d.ok || json.size() > UINT32_MAX) return std::string(json);
  z_stream& zs = d.zs;
  if (deflateReset(&zs) != Z_OK ||
      deflateSetDictionary(&zs, dictionary(), static_cast<uInt>(payloadDictionaryV1.size())) != Z_OK)
    return std::string(json);
  std::string out(headerSize + deflateBound(&zs, static_cast<uLong>(json.size())), '\0');
  out[0] = static_cast<char>(formatV1);
  const auto n = static_cast<uint32_t>(json.size());
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.data()));
  zs.avail_in = static_cast<uInt>(json.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + headerSize);
  zs.avail_out = static_cast<uInt>(out.size() - headerSize);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return std::string(json);
  out.resize(out.size() - zs.avail_out);
  return out;
}

Result<std::string> UnpackPayload(std::string_view packed) {
  // A payload that packing did not shrink is kept as its text.
  if (packed.empty() || static_cast<unsigned char>(packed[0]) != formatV1) return std::string(packed);
  if (packed.size() < headerSize) return Fail("stored payload: damaged");
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(packed[1 + i])) << (8 * i);
  // Deflate shrinks by 1032:1 at the most: a longer length is damage, and must
  // not be allocated before the stream is read (a damaged row could ask for 4 GB).
  if (n > (packed.size() - headerSize) * maxDeflateRatio) return Fail("stored payload: damaged");
  auto lease = inflaters().Borrow();
  inflater& f = *lease;
  if (!f.ok) return Fail("stored payload: zlib could not start");
  z_stream& zs = f.zs;
  if (inflateReset(&zs) != Z_OK) return Fail("stored payload: zlib could not start");
  std::string out(n, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + headerSize));
  zs.avail_in = static_cast<uInt>(packed.size() - headerSize);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  if (rc == Z_NEED_DICT) {
    if (inflateSetDictionary(&zs, dictionary(), static_cast<uInt>(payloadDictionaryV1.size())) != Z_OK)
      return Fail("stored payload: wrong dictionary");
    rc = inflate(&zs, Z_FINISH);
  }
  // The stream must end exactly at the recorded length.
  if (rc != Z_STREAM_END || zs.avail_out != 0) return Fail("stored payload: damaged");
  return out;
}

Result<std::string> StoredPayload(const Stmt& row, int col) {
  if (row.IsBlob(col)) return UnpackPayload(row.Bytes(col));
  return row.Text(col);
}

}  // namespace tandril::store

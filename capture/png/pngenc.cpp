#include "capture/png/pngenc.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/parallel.h"

namespace qm {

namespace {

constexpr std::uint64_t kPngMaxDim = 0x7fffffff;
// IDAT payloads are split at this size; PNG chunks hold at most 2^31 - 1 bytes.
constexpr size_t kMaxChunk = size_t{1} << 30;
// libdeflate's level 6 is the fastest that keeps screen prints no larger than
// a general encoder's default output (zlib 6 with every filter tried).
constexpr int kLevel = 6;
// Rows are compressed in stripes of at least this many filtered bytes, at
// most kMaxStripes of them, shared out to up to kMaxThreads threads. More
// stripes than threads even out the work when the costly part of a screen
// (a photo, a video) sits in a few of them. The count depends only on the
// image, so the same pixels always give the same file.
constexpr size_t kStripeBytes = size_t{256} << 10;
constexpr size_t kMaxStripes = 16;
constexpr size_t kMaxThreads = 8;

void put32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// Appends one chunk: length, type, data, CRC-32 of type and data.
void putChunk(std::string& out, const char type[4], const char* data, size_t n) {
  char head[8];
  put32(head, static_cast<std::uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  out.append(head, 8);
  out.append(data, n);
  std::uint32_t crc = libdeflate_crc32(0, type, 4);
  // libdeflate_crc32 answers its initial value, not crc, for a null buffer.
  if (n) crc = libdeflate_crc32(crc, data, n);
  char tail[4];
  put32(tail, crc);
  out.append(tail, 4);
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Memory is kept from one print to the next: fresh memory costs a page fault
// per 4 KiB on first touch, and for a full-HD print under Wine on a virtual
// machine that was half the encoding time. Up to kMaxThreads compressors
// (about 650 KiB each) wait for the next stripes, and one buffer of filtered
// rows for the next print, up to the size of a full-HD image's (6 MiB), as
// the grab keeps its buffers.
constexpr size_t kKeepMax = (1 + size_t{1920} * 3) * 1080;

using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;
std::mutex compMu;
std::vector<Compressor> idleComps;

Compressor takeCompressor() {
  {
    std::lock_guard l(compMu);
    if (!idleComps.empty()) {
      Compressor c = std::move(idleComps.back());
      idleComps.pop_back();
      return c;
    }
  }
  return Compressor(libdeflate_alloc_compressor(kLevel));
}

void keepCompressor(Compressor c) {
  std::lock_guard l(compMu);
  if (c && idleComps.size() < kMaxThreads) idleComps.push_back(std::move(c));
}

struct RowBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  size_t cap = 0;
};

std::mutex keptMu;
RowBuffer kept;

// A buffer of at least n bytes: the kept one when it is large enough and no
// other print holds it, else a new one (data null when memory ran out).
RowBuffer takeRows(size_t n) {
  RowBuffer b;
  {
    std::lock_guard l(keptMu);
    if (kept.cap >= n) std::swap(b, kept);
  }
  if (b.cap < n) {
    b.data.reset(new (std::nothrow) std::uint8_t[n]);
    b.cap = b.data ? n : 0;
  }
  return b;
}

void keepRows(RowBuffer b) {
  if (b.cap > kKeepMax) return;
  std::lock_guard l(keptMu);
  if (b.cap > kept.cap) std::swap(b, kept);
}

// Rows y0..y1 as PNG scanlines: filter byte 1 ("sub"), then red, green, blue,
// each stored as its difference from the pixel to its left. On screen content
// (anti-aliased text, shading, photos) the differences compress about a tenth
// smaller than raw samples, and trying the other filters per row gains
// nothing there. "sub" looks only within its row, so stripes filter alone.
void filterRows(const std::uint8_t* bgra, size_t W, size_t y0, size_t y1, std::uint8_t* dst) {
  for (size_t y = y0; y < y1; ++y) {
    const std::uint8_t* src = bgra + y * W * 4;
    *dst++ = 1;
    std::uint8_t r = 0, g = 0, b = 0;
    for (size_t x = 0; x < W; ++x, src += 4, dst += 3) {
      dst[0] = static_cast<std::uint8_t>(src[2] - r);
      dst[1] = static_cast<std::uint8_t>(src[1] - g);
      dst[2] = static_cast<std::uint8_t>(src[0] - b);
      r = src[2];
      g = src[1];
      b = src[0];
    }
  }
}

// Makes the complete raw DEFLATE stream d[0..n) one that another may follow:
// its last block loses the final mark, and an empty stored block brings it to
// a byte boundary (the ending of a zlib sync flush). libdeflate gives no block
// positions, so zlib inflates the stream block by block to find them, which
// also proves the stream whole. d must have room for 5 more bytes; answers
// the new length, or 0 when the stream does not decode.
size_t makeChainable(std::uint8_t* d, size_t n) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return 0;
  std::unique_ptr<Bytef[]> sink(new (std::nothrow) Bytef[1 << 16]);
  size_t lastHeader = 0, endBit = 0;  // bit positions, least significant first
  bool done = false;
  s.next_in = d;
  s.avail_in = static_cast<uInt>(n);
  while (sink) {
    s.next_out = sink.get();
    s.avail_out = 1 << 16;
    int rc = inflate(&s, Z_BLOCK);
    if (rc == Z_STREAM_END) {
      done = endBit > 0;
      break;
    }
    if (rc != Z_OK) break;
    // At a block boundary data_type holds 128, plus 64 when the block just
    // ended was the last, plus the unused bits of the last byte read.
    if (s.data_type & 128) {
      size_t bit = static_cast<size_t>(s.next_in - d) * 8 - (s.data_type & 7);
      if (s.data_type & 64)
        endBit = bit;
      else
        lastHeader = bit;
    }
  }
  inflateEnd(&s);
  if (!done) return 0;
  d[lastHeader / 8] &= static_cast<std::uint8_t>(~(1u << (lastHeader % 8)));
  size_t len = (endBit + 7) / 8;
  size_t spare = len * 8 - endBit;  // zero padding after the end-of-block code
  if (spare) d[len - 1] &= static_cast<std::uint8_t>(0xff >> spare);
  if (spare < 3) d[len++] = 0;  // room for the stored block's 3 header bits
  const std::uint8_t empty[4] = {0x00, 0x00, 0xff, 0xff};
  std::memcpy(d + len, empty, 4);
  return len + 4;
}

// One stripe's rows, and its DEFLATE stream in z: behind the zlib header in
// the first stripe, with room for the check value after it in the last.
struct Stripe {
  size_t y0 = 0, y1 = 0;
  size_t rawLen = 0;
  std::uint32_t adler = 1;
  std::unique_ptr<std::uint8_t[]> z;
  size_t zn = 0;  // 0: failed
};

void compressStripe(const std::uint8_t* bgra, size_t W, std::uint8_t* raw, Stripe& st, bool first, bool last) {
  filterRows(bgra, W, st.y0, st.y1, raw);
  st.adler = libdeflate_adler32(1, raw, st.rawLen);
  Compressor owned = takeCompressor();
  libdeflate_compressor* comp = owned.get();
  if (!comp) return;
  const size_t head = first ? 2 : 0;
  const size_t bound = head + libdeflate_deflate_compress_bound(comp, st.rawLen) + 5 + 4;
  st.z.reset(new (std::nothrow) std::uint8_t[bound]);
  if (!st.z) return;
  std::uint8_t* d = st.z.get() + head;
  size_t n = libdeflate_deflate_compress(comp, raw, st.rawLen, d, bound - head - 5 - 4);
  keepCompressor(std::move(owned));
  if (n && !last) n = makeChainable(d, n);
  if (!n) return;
  if (first) {
    st.z[0] = 0x78;  // zlib: deflate with a 32 KiB window,
    st.z[1] = 0x9c;  // default level
  }
  st.zn = head + n;
}

}  // namespace

Result<std::string> encodePrintPNG(std::span<const std::uint8_t> bgra, int w, int h) {
  if (w <= 0 || h <= 0) return fail("imagem vazia");
  const std::uint64_t W = static_cast<std::uint64_t>(w), H = static_cast<std::uint64_t>(h);
  if (W > kPngMaxDim || H > kPngMaxDim) return fail("imagem grande demais para PNG");
  if (bgra.size() / 4 / W != H || bgra.size() != W * H * 4) return fail("tamanho dos pixels não confere com a imagem");

  const size_t rowOut = 1 + static_cast<size_t>(W) * 3;
  const size_t rawSize = rowOut * static_cast<size_t>(H);
  RowBuffer raw = takeRows(rawSize);
  if (!raw.data) return fail("sem memória para o PNG");

  // Each stripe is a DEFLATE stream of its own rows, ended so the next may
  // follow; together they make the one zlib stream PNG asks for. A stripe
  // starts without the previous one's history, which costs well under 1 %.
  const size_t count = std::clamp<size_t>(rawSize / kStripeBytes, 1, std::min<size_t>(kMaxStripes, H));
  std::vector<Stripe> stripes(count);
  for (size_t i = 0; i < count; ++i) {
    stripes[i].y0 = static_cast<size_t>(H) * i / count;
    stripes[i].y1 = static_cast<size_t>(H) * (i + 1) / count;
    stripes[i].rawLen = (stripes[i].y1 - stripes[i].y0) * rowOut;
  }
  const size_t threads = std::min<size_t>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  parallelFor(count, threads, [&](size_t i) {
    compressStripe(bgra.data(), static_cast<size_t>(W), raw.data.get() + stripes[i].y0 * rowOut, stripes[i], i == 0,
                   i + 1 == count);
  });
  keepRows(std::move(raw));

  size_t zn = 0;
  std::uint32_t adler = 1;
  for (size_t i = 0; i < count; ++i) {
    if (!stripes[i].zn) return fail("a compressão do PNG falhou");
    zn += stripes[i].zn;
    adler = i ? static_cast<std::uint32_t>(adler32_combine(adler, stripes[i].adler, stripes[i].rawLen))
              : stripes[i].adler;
  }
  Stripe& tail = stripes.back();
  put32(reinterpret_cast<char*>(tail.z.get() + tail.zn), adler);
  tail.zn += 4;
  zn += 4;

  std::string out;
  out.reserve(8 + 25 + zn + 12 * (zn / kMaxChunk + count) + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  char ihdr[13];
  put32(ihdr, static_cast<std::uint32_t>(W));
  put32(ihdr + 4, static_cast<std::uint32_t>(H));
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // truecolour
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row "sub")
  ihdr[12] = 0;  // no interlace
  putChunk(out, "IHDR", ihdr, sizeof ihdr);
  // The IDAT chunks together hold the zlib stream: one or more per stripe.
  for (const Stripe& st : stripes)
    for (size_t off = 0; off < st.zn; off += kMaxChunk)
      putChunk(out, "IDAT", reinterpret_cast<const char*>(st.z.get()) + off, std::min(kMaxChunk, st.zn - off));
  putChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace qm

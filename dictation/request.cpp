/*
 * Packs audio, language and prompt into one contiguous byte string for the speech worker, with the
 * thread count and audio context derived from the machine and the clip length.
 */
#include "dictation/request.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "worker/wire.h"

namespace qm {

// 6 logical processors give 3 threads; 0 or 1 still give 2, and 32 stop at 8.
int vozThreads(unsigned logical) { return std::clamp(static_cast<int>(logical / 2), 2, 8); }

std::int32_t vozAudioCtx(size_t nSamples, bool live) {
  if (!live) return 0;
  // Multiplying before dividing keeps short clips from rounding to nothing: 160,000 samples (10 s)
  // give 500 + 64 = 564.
  size_t ctx = nSamples * 50 / 16000 + 64;
  return ctx > static_cast<size_t>(voz::maxAudioCtx) ? 0 : static_cast<std::int32_t>(ctx);
}

namespace {

void put32(std::string& out, std::uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
               static_cast<char>((v >> 24) & 0xFF)};
  out.append(b, 4);
}

}  // namespace

std::string vozRequest(std::span<const float> samples, std::string_view language, std::string_view prompt,
                       bool live, int threads) {
  std::string out;
  // The fixed header is 36 bytes: seven 32-bit fields and the 8-byte language. Reserving the full
  // size avoids regrowth while the samples are appended.
  out.reserve(36 + prompt.size() + samples.size() * 4);
  put32(out, voz::magicV2);
  put32(out, static_cast<std::uint32_t>(samples.size()));
  // Zero-filled, so a shorter code is padded to 8 bytes; a longer one is cut there and may have no
  // terminator.
  char lang[8] = {};
  std::memcpy(lang, language.data(), std::min<size_t>(language.size(), 8));
  out.append(lang, 8);
  put32(out, static_cast<std::uint32_t>(threads));
  put32(out, 600);  // noSpeechPermille
  put32(out, static_cast<std::uint32_t>(vozAudioCtx(samples.size(), live)));
  put32(out, live ? 1 : 0);
  put32(out, static_cast<std::uint32_t>(prompt.size()));
  out.append(prompt);
  if constexpr (std::endian::native == std::endian::little) {
    // The samples are already in the wire's order: one copy of up to 1.28 MB.
    out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
  } else {
    for (float f : samples) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      put32(out, bits);
    }
  }
  return out;
}

}  // namespace qm

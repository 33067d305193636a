#pragma once
// One transcription request as the speech worker reads it (little-endian,
// "QMV2"), and the values the host chooses for it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// Decoding threads: half the logical processors, from 2 to 8.
int vozThreads(unsigned logical);
// The encoder's audio context: for a live draft nSamples x 50 / 16,000 + 64,
// or 0 above 1,500; 0 for a final pass.
std::int32_t vozAudioCtx(size_t nSamples, bool live);

// The whole request: header, prompt and samples.
std::string vozRequest(std::span<const float> samples, std::string_view language, std::string_view prompt,
                       bool live, int threads);

}  // namespace qm

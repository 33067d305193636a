#pragma once
// Reads a 16-bit PCM mono WAV file as samples in -1..1 (each sample / 32,768),
// as the microphone hands them out. Empty when the file is not one.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qm::test {

inline std::vector<float> readWavMono16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
  auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return {};
  bool pcmMono16 = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t len = u32(at + 4);
    size_t body = at + 8;
    if (body + len > b.size()) return {};
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && len >= 16)
      pcmMono16 = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
    if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (!pcmMono16) return {};
      std::vector<float> out(len / 2);
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(static_cast<int16_t>(u16(body + 2 * i))) * (1.0f / 32768.0f);
      return out;
    }
    at = body + len + (len & 1);
  }
  return {};
}

}  // namespace qm::test

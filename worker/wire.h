// The speech worker's wire constants: start-up codes, reply codes, magics
// and bounds. Plain values without the library's header, so the host that
// talks to the worker shares them without linking the library.
#pragma once

#include <cstdint>

namespace voz {

// Start-up codes, written once after the model load attempt.
inline constexpr int32_t readyOk = 0;
inline constexpr int32_t readyNoModelArg = -1;
inline constexpr int32_t readyOpenFailed = -2;
inline constexpr int32_t readyLoadFailed = -3;

// replyLen value of a request whose transcription failed.
inline constexpr int32_t replyFailed = -10;

// Process exit codes.
inline constexpr int exitOrderly = 0;
inline constexpr int exitStartFailed = 1;
inline constexpr int exitNoReplyChannel = 2;
inline constexpr int exitInternal = 3;

// "QMV2" / "QMV1" read as one little-endian 32-bit word.
inline constexpr uint32_t magicV2 = 0x32564D51u;
inline constexpr uint32_t magicV1 = 0x31564D51u;

inline constexpr uint32_t maxSamples = 960000;  // 60 s at 16 kHz
inline constexpr uint32_t maxPromptLen = 4096;
inline constexpr int defaultThreads = 4;
inline constexpr int maxThreads = 64;
inline constexpr int maxAudioCtx = 1500;
inline constexpr int liveMaxTokens = 96;

}  // namespace voz

// The speech worker's pipe protocol: request header, reply codes, decoding
// parameters. Everything here is plain data and pure functions so that both
// the worker and its tests share one definition of the wire format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "whisper.h"
#include "worker/wire.h"

namespace voz {

// One request's header, after the per-request reset and the read.
struct reqHeader {
    uint32_t magic = 0;
    uint32_t nSamples = 0;
    char language[9] = {};  // 8 bytes from the wire plus a NUL that is always there
    int32_t threads = defaultThreads;
    int32_t noSpeechPermille = 600;
    int32_t audioCtx = 0;
    int32_t liveFlag = 0;
    uint32_t promptLen = 0;
};

// Per-process buffers, reused from request to request.
struct reqBuffers {
    std::vector<float> samples;
    std::string prompt;
    std::string text;
};

enum class readResult { ok, end };

// Reads one whole request (header, prompt, samples). `end` when the input
// ends, the magic is unknown, a bound is broken or a read comes up short:
// the worker then stops without answering.
readResult readRequest(FILE* in, reqHeader& h, reqBuffers& buf);

// The decoding parameters for a request, starting from the library's greedy
// defaults. The returned record points into `h` and `buf` (language, prompt).
whisper_full_params decodeParams(const whisper_full_params& defaults, const reqHeader& h,
                                 const reqBuffers& buf);

// The no-speech threshold of a request; 0 means every segment is kept.
float noSpeechThreshold(const reqHeader& h);

// Whether a segment with this no-speech probability is kept.
bool keepSegment(float threshold, float noSpeechProb);

// Writes a reply (length and text) and flushes. False when the channel failed.
bool writeReply(FILE* out, const std::string& text);
bool writeCode(FILE* out, int32_t code);

}  // namespace voz

/*
 * Turns stream bytes into a checked request, the request into whisper parameters, and results into
 * little-endian replies. readRequest fills the header and buffers that decodeParams then points
 * into, so both must stay alive and unchanged until whisper_full returns. noSpeechThreshold and
 * keepSegment then filter the segments, and writeReply or writeCode flushes the answer.
 */
#include "worker/protocol.h"

#include <cmath>
#include <cstring>

namespace voz {

namespace {

bool readExact(FILE* in, void* dst, size_t n) {
    return n == 0 || std::fread(dst, 1, n, in) == n;
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

readResult readRequest(FILE* in, reqHeader& h, reqBuffers& buf) {
    // A V1 header carries no audioCtx or liveFlag; without this reset they would keep the values
    // of an earlier V2 request.
    h = reqHeader{};

    unsigned char raw[36];
    if (!readExact(in, raw, 4)) return readResult::end;
    h.magic = le32(raw);
    if (h.magic != magicV2 && h.magic != magicV1) return readResult::end;

    // nSamples, language, threads, noSpeechPermille, [audioCtx, liveFlag], promptLen
    const bool v2 = h.magic == magicV2;
    // V1 has 4+8+4+4+4 = 24 bytes after the magic; V2 adds two 4-byte fields for 32, which with
    // the magic fills raw exactly.
    const size_t rest = v2 ? 32 : 24;
    if (!readExact(in, raw + 4, rest)) return readResult::end;
    const unsigned char* p = raw + 4;
    h.nSamples = le32(p);
    std::memcpy(h.language, p + 4, 8);
    h.language[8] = '\0';
    h.threads = int32_t(le32(p + 12));
    h.noSpeechPermille = int32_t(le32(p + 16));
    p += 20;
    if (v2) {
        h.audioCtx = int32_t(le32(p));
        h.liveFlag = int32_t(le32(p + 4));
        p += 8;
    }
    h.promptLen = le32(p);

    // Checked before the resizes, so a header can claim at most 4096 prompt bytes and 960000
    // floats.
    if (h.nSamples < 1 || h.nSamples > maxSamples || h.promptLen > maxPromptLen)
        return readResult::end;

    buf.prompt.resize(h.promptLen);
    if (!readExact(in, buf.prompt.data(), h.promptLen)) return readResult::end;
    buf.samples.resize(h.nSamples);
    if (!readExact(in, buf.samples.data(), size_t(h.nSamples) * sizeof(float)))
        return readResult::end;
    return readResult::ok;
}

whisper_full_params decodeParams(const whisper_full_params& defaults, const reqHeader& h,
                                 const reqBuffers& buf) {
    whisper_full_params p = defaults;
    const bool live = (h.liveFlag & 1) != 0;

    p.n_threads = (h.threads >= 1 && h.threads <= maxThreads) ? h.threads : defaultThreads;
    p.language = h.language[0] != '\0' ? h.language : "pt";
    p.detect_language = false;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = true;
    p.single_segment = live;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.initial_prompt = h.promptLen > 0 ? buf.prompt.c_str() : nullptr;
    if (h.audioCtx >= 1 && h.audioCtx <= maxAudioCtx) p.audio_ctx = h.audioCtx;
    if (live) {
        // A zero step turns off whisper's retries at higher temperatures.
        p.temperature_inc = 0.0f;
        p.max_tokens = liveMaxTokens;
    }
    return p;
}

float noSpeechThreshold(const reqHeader& h) {
    return float(h.noSpeechPermille) / 1000.0f;
}

// With 600 permille the threshold is 0.6: a probability of 0.7 drops the segment, while exactly
// 0.6, infinity or NaN keeps it.
bool keepSegment(float threshold, float noSpeechProb) {
    // Only a real probability can drop a segment; whisper.cpp has answered
    // infinity for the first request a worker serves.
    return !(threshold > 0.0f && std::isfinite(noSpeechProb) && noSpeechProb > threshold);
}

bool writeCode(FILE* out, int32_t code) {
    const auto u = uint32_t(code);
    const unsigned char b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    return std::fwrite(b, 1, 4, out) == 4 && std::fflush(out) == 0;
}

// The length counts bytes, not characters; an empty text is sent as four zero bytes.
bool writeReply(FILE* out, const std::string& text) {
    const auto u = uint32_t(text.size());
    const unsigned char b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    if (std::fwrite(b, 1, 4, out) != 4) return false;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
    return std::fflush(out) == 0;
}

}  // namespace voz

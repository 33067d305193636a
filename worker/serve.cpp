/*
 * Wraps a whisper context as a vozEngine and runs the request loop on that interface. Each request
 * is read, decoded and transcribed in turn, and its segments are joined into one reply; h and buf
 * are reused throughout.
 */
#include "worker/engine.h"
#include "worker/protocol.h"

namespace voz {

whisperEngine::~whisperEngine() {
    if (ctx_) whisper_free(ctx_);
}

whisper_full_params whisperEngine::defaultParams() {
    return whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
}

int whisperEngine::full(const whisper_full_params& params, const float* samples, int nSamples) {
    return whisper_full(ctx_, params, samples, nSamples);
}

int whisperEngine::nSegments() { return whisper_full_n_segments(ctx_); }

float whisperEngine::noSpeechProb(int i) {
    return whisper_full_get_segment_no_speech_prob(ctx_, i);
}

const char* whisperEngine::segmentText(int i) { return whisper_full_get_segment_text(ctx_, i); }

int serveRequests(FILE* in, FILE* out, vozEngine& engine) {
    reqBuffers buf;
    reqHeader h;
    while (readRequest(in, h, buf) == readResult::ok) {
        // params points into h and buf, so the next readRequest may run only after full has
        // returned.
        const whisper_full_params params = decodeParams(engine.defaultParams(), h, buf);
        if (engine.full(params, buf.samples.data(), int(h.nSamples)) != 0) {
            // A failed transcription costs only this request: the host gets -10 in place of a
            // length and the loop goes on.
            if (!writeCode(out, replyFailed)) break;
            continue;
        }
        const float threshold = noSpeechThreshold(h);
        buf.text.clear();
        const int n = engine.nSegments();
        for (int i = 0; i < n; ++i) {
            // If every segment is dropped, an empty reply still goes out.
            if (!keepSegment(threshold, engine.noSpeechProb(i))) continue;
            if (const char* t = engine.segmentText(i)) buf.text += t;
        }
        // A reply that could not be written leaves the host unable to pair the
        // following replies with their requests: stop instead of going on.
        if (!writeReply(out, buf.text)) break;
    }
    return exitOrderly;
}

}  // namespace voz

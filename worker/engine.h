// What the request loop needs from the recogniser. The worker uses the
// whisper.cpp context; tests put a recorder in its place to see exactly which
// parameters reach whisper_full.
#pragma once

#include <cstdio>

#include "whisper.h"

namespace voz {

class vozEngine {
public:
    virtual ~vozEngine() = default;
    virtual whisper_full_params defaultParams() = 0;
    virtual int full(const whisper_full_params& params, const float* samples, int nSamples) = 0;
    virtual int nSegments() = 0;
    virtual float noSpeechProb(int i) = 0;
    virtual const char* segmentText(int i) = 0;
};

// whisper.cpp behind vozEngine; owns the context.
class whisperEngine final : public vozEngine {
public:
    explicit whisperEngine(whisper_context* ctx) : ctx_(ctx) {}
    ~whisperEngine() override;
    whisperEngine(const whisperEngine&) = delete;
    whisperEngine& operator=(const whisperEngine&) = delete;

    whisper_full_params defaultParams() override;
    int full(const whisper_full_params& params, const float* samples, int nSamples) override;
    int nSegments() override;
    float noSpeechProb(int i) override;
    const char* segmentText(int i) override;

private:
    whisper_context* ctx_;
};

// The request loop: answers requests from `in` on `out` until the input ends
// or a request is malformed, then returns exitOrderly. Exceptions (for example
// memory exhaustion) pass through; nothing is written for that request.
int serveRequests(FILE* in, FILE* out, vozEngine& engine);

}  // namespace voz

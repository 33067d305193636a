// The worker's request loop against a recording recogniser: framing, bounds,
// the decoding parameters handed to whisper_full, the no-speech filter and the
// failure replies. The real library supplies its greedy defaults, so "keeps
// the library default" is checked against the library itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "worker/engine.h"
#include "worker/protocol.h"

namespace {

using namespace voz;

// --- wire helpers ---------------------------------------------------------

void put32(std::string& s, uint32_t v) {
    // Lowest byte first, whatever the host's order: 1600 is 0x640 and goes out as 40 06 00 00.
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

// The defaults make a valid request, so a test changes just the field it is about and any refusal
// comes from that change.
struct reqFields {
    std::string magic = "QMV2";
    uint32_t nSamples = 1600;
    std::string language;  // up to 8 bytes, NUL padded
    int32_t threads = 4;
    int32_t noSpeechPermille = 600;
    int32_t audioCtx = 0;
    int32_t liveFlag = 0;
    std::string prompt;
    std::optional<uint32_t> promptLen;  // overrides prompt.size() on the wire
    float first = 0.25f;                // first sample; the rest count up from it
};

// A QMV2 header is 36 bytes: magic 4, sample count 4, language 8, then five 4-byte fields. QMV1
// lacks two of those and has 28. The prompt and the samples follow, with no padding between them.
std::string encode(const reqFields& r) {
    std::string s = r.magic;
    put32(s, r.nSamples);
    std::string lang = r.language;
    // Pads a short code with NULs and would cut a longer one, so the field is always eight bytes.
    lang.resize(8, '\0');
    s += lang;
    put32(s, uint32_t(r.threads));
    put32(s, uint32_t(r.noSpeechPermille));
    // Any other magic, the invalid ones included, gets the short layout.
    if (r.magic == "QMV2") {
        put32(s, uint32_t(r.audioCtx));
        put32(s, uint32_t(r.liveFlag));
    }
    put32(s, r.promptLen.value_or(uint32_t(r.prompt.size())));
    s += r.prompt;
    // One sample past the limit is still really sent. Far larger counts, such as 2^31, go out in
    // the header alone, without building gigabytes of floats.
    std::vector<float> samples(r.nSamples <= maxSamples + 1 ? r.nSamples : 0);
    // A ramp that restarts every 1000 samples, so the value at the end shows whether the data was
    // shifted or cut.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = r.first + float(i % 1000) * 1e-4f;
    s.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    return s;
}

// A FILE* holding `bytes`, positioned at the start.
FILE* inputOf(const std::string& bytes) {
    // tmpfile opens in binary mode, so no byte is translated, and the file disappears when closed.
    FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Flushing and rewinding are required between writing a stream and reading it. The position is
// left at the end.
std::string contents(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    return s;
}

// Splits the reply stream into replies; each must be exactly replyLen bytes.
// A -10 reply is returned as the text "<failed>".
std::vector<std::string> parseReplies(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 4) throw std::runtime_error("torn reply length");
        uint32_t u = 0;
        // Going through uint8_t keeps a byte such as 0xf6 from being sign-extended and filling the
        // upper bits.
        for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(s[at + i])) << (8 * i);
        at += 4;
        const auto len = int32_t(u);
        if (len == replyFailed) {
            out.push_back("<failed>");
            continue;
        }
        // The failure code was handled above, so any other negative length is an error in the
        // stream, as is a reply cut short.
        if (len < 0 || s.size() - at < size_t(len)) throw std::runtime_error("bad reply length");
        out.push_back(s.substr(at, size_t(len)));
        at += size_t(len);
    }
    return out;
}

// --- recording recogniser -------------------------------------------------

struct segment {
    float noSpeech;
    const char* text;
};

// The texts are copied because the pointers inside params belong to the worker and need not
// outlive the request. Tests compare these copies, not params.language or params.initial_prompt.
struct call {
    whisper_full_params params;
    std::string language;
    // Empty optional for a null pointer, which differs from a prompt that is an empty string.
    std::optional<std::string> prompt;
    int nSamples;
    float first, last;
};

// Stands in for the recogniser: full() records what it was given and returns a scripted result,
// and the segment methods then answer for the latest call. The scripts are set before the requests
// are served.
class recorder : public vozEngine {
public:
    std::vector<call> calls;
    std::vector<int> results;                    // whisper_full results, in call order; 0 after
    std::vector<std::vector<segment>> segments;  // per call; the last one repeats
    bool throwOnCall = false;
    bool echo = false;  // one segment " r<n>" naming the call

    whisper_full_params defaultParams() override {
        return whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    }
    int full(const whisper_full_params& p, const float* s, int n) override {
        // The first call always succeeds, so a reply is already written when the second one
        // throws. The throwing call is not recorded.
        if (throwOnCall && !calls.empty()) throw std::bad_alloc();
        // The last sample is read at n - 1, so n must be at least 1; the worker refuses a count of
        // zero before it gets here.
        call c{p, p.language ? p.language : "<null>",
               p.initial_prompt ? std::optional<std::string>(p.initial_prompt) : std::nullopt, n,
               s[0], s[n - 1]};
        calls.push_back(c);
        const size_t i = calls.size() - 1;
        // Numbered from zero: the first request is answered " r0", the second " r1".
        echoText = " r" + std::to_string(i);
        return i < results.size() ? results[i] : 0;
    }
    const std::vector<segment>& current() {
        static const std::vector<segment> none;
        if (echo) {
            // The segment points into echoText, so its text holds until the next full() call
            // changes that string.
            echoSeg = {{0.0f, echoText.c_str()}};
            return echoSeg;
        }
        if (segments.empty()) return none;
        // The index stops at the last list: with one list and four calls, all four get list 0.
        return segments[std::min(calls.size() - 1, segments.size() - 1)];
    }
    int nSegments() override { return int(current().size()); }
    float noSpeechProb(int i) override { return current()[size_t(i)].noSpeech; }
    const char* segmentText(int i) override { return current()[size_t(i)].text; }

private:
    std::string echoText;
    std::vector<segment> echoSeg;
};

struct run {
    int code;
    std::vector<std::string> replies;
    std::string raw;
};

// Runs the loop over the whole input until it ends, then takes the output apart. An exception from
// the loop passes through, so tests that expect one open their own streams.
run serve(const std::string& input, recorder& rec) {
    FILE* in = inputOf(input);
    FILE* out = std::tmpfile();
    run r;
    r.code = serveRequests(in, out, rec);
    r.raw = contents(out);
    r.replies = parseReplies(r.raw);
    std::fclose(in);
    std::fclose(out);
    return r;
}

// Sends one request and returns what the recogniser saw. It throws unless there was exactly one
// call, because the callers read the result without checking.
call onlyCall(const reqFields& fields) {
    recorder rec;
    const run r = serve(encode(fields), rec);
    EXPECT_EQ(r.code, exitOrderly);
    EXPECT_EQ(r.replies.size(), 1u);
    if (rec.calls.size() != 1) throw std::runtime_error("whisper_full was not called once");
    return rec.calls[0];
}

// --- framing and order ----------------------------------------------------

TEST(workerProtocol, threeRequestsBackToBackAreAnsweredInOrder) {
    recorder rec;
    rec.echo = true;
    reqFields a, b, c;
    // The shorter header sits in the middle on purpose: reading it eight bytes too long or too
    // short would spoil the third request.
    b.magic = "QMV1";
    c.nSamples = 16000;
    c.prompt = "pote";
    const run r = serve(encode(a) + encode(b) + encode(c), rec);
    EXPECT_EQ(r.code, exitOrderly);
    ASSERT_EQ(r.replies, (std::vector<std::string>{" r0", " r1", " r2"}));
    EXPECT_EQ(r.raw.size(), 3 * (4 + 3u));  // nothing beyond the three replies
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[2].nSamples, 16000);
}

TEST(workerProtocol, samplesArriveIntactAfterThePrompt) {
    reqFields s;
    s.nSamples = 3000;
    s.prompt = "flop turn river";
    s.first = -0.5f;
    const call c = onlyCall(s);
    EXPECT_EQ(c.nSamples, 3000);
    EXPECT_FLOAT_EQ(c.first, -0.5f);
    // 2999 % 1000 is 999, so the last sample is -0.5 + 0.0999 = -0.4001. Prompt bytes taken for
    // samples would move it.
    EXPECT_FLOAT_EQ(c.last, -0.5f + float(2999 % 1000) * 1e-4f);
    EXPECT_EQ(c.prompt, "flop turn river");
}

TEST(workerProtocol, qmv1IsAnsweredLikeQmv2WithoutContextAndLiveFlag) {
    reqFields v1;
    v1.magic = "QMV1";
    v1.language = "es";
    v1.threads = 3;
    v1.prompt = "mesa";
    // Copied after the fields are set, so the two requests differ in the magic alone; QMV2 then
    // sends zero for its two extra fields.
    reqFields v2 = v1;
    v2.magic = "QMV2";
    const call a = onlyCall(v1);
    const call b = onlyCall(v2);
    EXPECT_EQ(a.params.n_threads, b.params.n_threads);
    EXPECT_EQ(a.params.audio_ctx, b.params.audio_ctx);
    EXPECT_EQ(a.params.single_segment, b.params.single_segment);
    EXPECT_EQ(a.params.max_tokens, b.params.max_tokens);
    EXPECT_EQ(a.params.temperature_inc, b.params.temperature_inc);
    EXPECT_EQ(a.language, b.language);
    EXPECT_EQ(a.prompt, b.prompt);
    EXPECT_EQ(a.nSamples, b.nSamples);
}

TEST(workerProtocol, qmv1AfterALiveQmv2KeepsNothingOfIt) {
    // QMV1 has no audioCtx or liveFlag on the wire: they must come from the
    // per-request reset, not from the request before.
    recorder rec;
    // Everything here is away from its default, so anything carried over to the next request would
    // be seen.
    reqFields live;
    live.audioCtx = 1000;
    live.liveFlag = 1;
    live.threads = 9;
    live.language = "en";
    reqFields v1;
    v1.magic = "QMV1";
    // Zero threads and an empty language ask for the fallbacks, which must be 4 and "pt", not the
    // 9 and "en" sent before.
    v1.threads = 0;
    serve(encode(live) + encode(v1), rec);
    ASSERT_EQ(rec.calls.size(), 2u);
    const whisper_full_params d = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    const whisper_full_params& p = rec.calls[1].params;
    // Shows that the first request really took effect; without it the checks below could pass for
    // nothing.
    EXPECT_EQ(rec.calls[0].params.audio_ctx, 1000);
    EXPECT_EQ(p.audio_ctx, d.audio_ctx);
    EXPECT_FALSE(p.single_segment);
    EXPECT_EQ(p.max_tokens, d.max_tokens);
    EXPECT_EQ(p.temperature_inc, d.temperature_inc);
    EXPECT_EQ(p.n_threads, 4);
    EXPECT_EQ(rec.calls[1].language, "pt");
}

// --- bounds and malformed input -------------------------------------------

TEST(workerProtocol, boundsAtTheLimitAreAccepted) {
    reqFields big;
    big.nSamples = maxSamples;
    big.first = 0.125f;
    const call c = onlyCall(big);
    EXPECT_EQ(c.nSamples, 960000);
    // 959999 % 1000 is 999, so the last sample is 0.125 + 0.0999 = 0.2249.
    EXPECT_FLOAT_EQ(c.last, 0.125f + float((960000 - 1) % 1000) * 1e-4f);

    reqFields one;
    // The smallest count allowed; zero is among the malformed requests below.
    one.nSamples = 1;
    EXPECT_EQ(onlyCall(one).nSamples, 1);

    reqFields prompt;
    prompt.prompt = std::string(maxPromptLen, 'a');
    EXPECT_EQ(onlyCall(prompt).prompt->size(), 4096u);
}

// Each input must stop the loop with the orderly exit code, no byte written and no call to the
// recogniser, whether a value is out of bounds or the bytes run out.
TEST(workerProtocol, malformedRequestsEndTheWorkerWithoutAReply) {
    struct tc {
        const char* what;
        std::string bytes;
    };
    reqFields zero;
    zero.nSamples = 0;
    reqFields tooMany;
    tooMany.nSamples = maxSamples + 1;
    reqFields hugeCount;
    hugeCount.nSamples = 0x80000000u;  // negative if read as signed
    reqFields longPrompt;
    longPrompt.prompt = std::string(maxPromptLen + 1, 'a');
    reqFields negPrompt;
    // All bits set would read as -1 if signed and slip under an upper bound.
    negPrompt.promptLen = 0xFFFFFFFFu;
    reqFields v3;
    v3.magic = "QMV3";
    reqFields lower;
    lower.magic = "qmv2";
    const std::string full = encode(reqFields{});
    // Cutting at 36 bytes leaves the complete QMV2 header and nothing after it; 20 bytes end just
    // behind the thread count.
    const std::vector<tc> cases = {
        {"nSamples 0", encode(zero)},
        {"nSamples 960001", encode(tooMany)},
        {"nSamples 2^31", encode(hugeCount).substr(0, 36)},
        {"promptLen 4097", encode(longPrompt)},
        {"promptLen 2^32-1", encode(negPrompt).substr(0, 36)},
        {"magic QMV3", encode(v3)},
        {"magic qmv2", encode(lower)},
        {"two bytes of magic", "QM"},
        {"ends inside the header", full.substr(0, 20)},
        {"ends inside the prompt", [] {
             reqFields p;
             p.prompt = "river";
             // 36 bytes of header and two of the five prompt bytes.
             return encode(p).substr(0, 38);
         }()},
        {"ends inside the samples", full.substr(0, full.size() - 1)},
        {"no input at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder rec;
        const run r = serve(c.bytes, rec);
        EXPECT_EQ(r.code, exitOrderly);
        EXPECT_TRUE(r.raw.empty());
        EXPECT_TRUE(rec.calls.empty());
    }
}

TEST(workerProtocol, aMalformedRequestAfterGoodOnesStopsTheLoop) {
    recorder rec;
    rec.echo = true;
    reqFields bad;
    bad.nSamples = 0;
    // The third request is valid, yet it gets no answer: after a bad header there is no telling
    // where the next request starts.
    const run r = serve(encode(reqFields{}) + encode(bad) + encode(reqFields{}), rec);
    EXPECT_EQ(r.replies, (std::vector<std::string>{" r0"}));
    EXPECT_EQ(rec.calls.size(), 1u);
}

// --- decoding parameters --------------------------------------------------

TEST(workerParams, fixedValuesAndLibraryDefaults) {
    // Taken from the linked library at run time, so the comparisons below follow it if its
    // defaults change.
    const whisper_full_params d = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    const call c = onlyCall(reqFields{});
    const whisper_full_params& p = c.params;
    EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_FALSE(p.detect_language);
    EXPECT_FALSE(p.translate);
    EXPECT_TRUE(p.no_context);
    EXPECT_TRUE(p.no_timestamps);
    EXPECT_FALSE(p.single_segment);
    EXPECT_FALSE(p.print_special);
    EXPECT_FALSE(p.print_progress);
    EXPECT_FALSE(p.print_realtime);
    EXPECT_FALSE(p.print_timestamps);
    EXPECT_TRUE(p.suppress_blank);
    EXPECT_TRUE(p.suppress_nst);
    EXPECT_FALSE(d.suppress_nst);  // the library's default differs: we must set it
    EXPECT_EQ(c.prompt, std::nullopt);
    // Everything not in the worker's table keeps the greedy default.
    EXPECT_EQ(p.audio_ctx, d.audio_ctx);
    EXPECT_EQ(p.max_tokens, d.max_tokens);
    EXPECT_EQ(p.temperature_inc, d.temperature_inc);
    EXPECT_EQ(p.temperature, d.temperature);
    EXPECT_EQ(p.no_speech_thold, d.no_speech_thold);
    EXPECT_EQ(p.entropy_thold, d.entropy_thold);
    EXPECT_EQ(p.logprob_thold, d.logprob_thold);
    EXPECT_EQ(p.greedy.best_of, d.greedy.best_of);
    EXPECT_EQ(p.n_max_text_ctx, d.n_max_text_ctx);
    EXPECT_EQ(p.offset_ms, d.offset_ms);
    EXPECT_EQ(p.duration_ms, d.duration_ms);
    EXPECT_EQ(p.token_timestamps, d.token_timestamps);
    EXPECT_EQ(p.vad, d.vad);
    EXPECT_FALSE(p.vad);
    EXPECT_EQ(p.carry_initial_prompt, d.carry_initial_prompt);
    // Null pointers: the prompt goes in as text, not tokens, and no grammar restricts the
    // decoding.
    EXPECT_EQ(p.prompt_tokens, nullptr);
    EXPECT_EQ(p.grammar_rules, nullptr);
}

TEST(workerParams, threads) {
    // 1 to 64 are used as sent and anything else becomes 4; 65 is not lowered to 64. The smallest
    // int32 is written as a subtraction because 2147483648 does not fit an int literal.
    const std::vector<std::pair<int32_t, int>> cases = {
        {0, 4}, {-1, 4}, {-2147483647 - 1, 4}, {65, 4}, {1000, 4}, {1, 1}, {8, 8}, {64, 64}};
    for (const auto& [sent, used] : cases) {
        SCOPED_TRACE(sent);
        reqFields s;
        s.threads = sent;
        EXPECT_EQ(onlyCall(s).params.n_threads, used);
    }
}

TEST(workerParams, audioContext) {
    const int def = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).audio_ctx;
    // 1 to 1500 are used as sent. 1501 falls back to the library's default instead of being
    // lowered to 1500.
    const std::vector<std::pair<int32_t, int>> cases = {
        {1500, 1500}, {1, 1}, {768, 768}, {1501, def}, {0, def}, {-1, def}, {-1500, def}};
    for (const auto& [sent, used] : cases) {
        SCOPED_TRACE(sent);
        reqFields s;
        s.audioCtx = sent;
        EXPECT_EQ(onlyCall(s).params.audio_ctx, used);
    }
}

TEST(workerParams, language) {
    // Strings with a NUL inside are built with an explicit length, since a plain literal would end
    // at the NUL and the bytes behind it would never be sent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "pt"},
        {std::string("\0en", 3), "pt"},  // first byte NUL means "pt" whatever follows
        {"en", "en"},
        {"ru", "ru"},
        {"abcdefgh", "abcdefgh"},  // eight bytes used whole; the worker adds the NUL
        {std::string("de\0x", 4), "de"},
    };
    for (const auto& [sent, used] : cases) {
        SCOPED_TRACE(used);
        reqFields s;
        s.language = sent;
        EXPECT_EQ(onlyCall(s).language, used);
    }
}

TEST(workerParams, liveDraft) {
    const whisper_full_params d = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    struct tc {
        int32_t flag;
        bool live;
    };
    // Bit 0 alone decides: 3 is live and 2 is not. 0x80000001 is negative as an int32 but odd, so
    // it is live, while -2 is even and is not.
    for (const tc& t : std::vector<tc>{{0, false}, {1, true}, {3, true}, {2, false},
                                      {int32_t(0x80000001u), true}, {-2, false}}) {
        SCOPED_TRACE(t.flag);
        reqFields s;
        s.liveFlag = t.flag;
        const whisper_full_params p = onlyCall(s).params;
        EXPECT_EQ(p.single_segment, t.live);
        // An increment of zero switches off the library's retries at higher temperatures, so a
        // live draft is decoded once.
        EXPECT_EQ(p.temperature_inc, t.live ? 0.0f : d.temperature_inc);
        EXPECT_EQ(p.max_tokens, t.live ? 96 : d.max_tokens);
        EXPECT_TRUE(p.no_timestamps);
    }
}

TEST(workerParams, promptIsPassedOnlyWhenPresent) {
    reqFields s;
    s.prompt = "Transcrição: ás de copas, valete.";
    EXPECT_EQ(onlyCall(s).prompt, s.prompt);
    // A prompt of length zero must reach the library as a null pointer, not as an empty string.
    s.prompt.clear();
    EXPECT_EQ(onlyCall(s).prompt, std::nullopt);
}

TEST(workerParams, aLongerPromptDoesNotLeakIntoTheNextRequest) {
    recorder rec;
    reqFields a, b;
    a.prompt = "flop turn river";
    // Shorter than the one before: a buffer reused without a new end would give "asop turn river".
    b.prompt = "as";
    reqFields c;  // no prompt at all
    serve(encode(a) + encode(b) + encode(c), rec);
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[1].prompt, "as");
    EXPECT_EQ(rec.calls[2].prompt, std::nullopt);
}

// --- segments and the no-speech filter ------------------------------------

TEST(workerSegments, noSpeechFilter) {
    // A probability that is not a number says nothing about silence: the
    // library has given infinity for the first request after a start.
    const std::vector<segment> segs = {{0.10f, " um"},
                                       {0.60f, " dois"},
                                       {0.61f, " tres"},
                                       {0.99f, " quatro"},
                                       {0.0f, " cinco"},
                                       {std::numeric_limits<float>::infinity(), " seis"},
                                       {std::numeric_limits<float>::quiet_NaN(), " sete"}};
    struct tc {
        int32_t permille;
        std::string text;
    };
    // The threshold is the value over 1000, so 50 means 0.05 and drops even " um" at 0.10. Zero
    // and below turn the filter off; taken literally, 0 would drop every segment with a
    // probability above zero. Infinity and NaN are kept in every case.
    const std::vector<tc> cases = {
        {600, " um dois cinco seis sete"},  // exactly 0.6 is kept, above it is dropped
        {0, " um dois tres quatro cinco seis sete"},
        {-1, " um dois tres quatro cinco seis sete"},
        {1000, " um dois tres quatro cinco seis sete"},
        {50, " cinco seis sete"},
        {1, " cinco seis sete"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.permille);
        recorder rec;
        rec.segments = {segs};
        reqFields s;
        s.noSpeechPermille = t.permille;
        const run r = serve(encode(s), rec);
        EXPECT_EQ(r.replies, (std::vector<std::string>{t.text}));
    }
}

TEST(workerSegments, emptyResultsAreAnsweredWithLengthZero) {
    struct tc {
        const char* what;
        std::vector<segment> segs;
    };
    for (const auto& t : std::vector<tc>{{"no segments", {}},
                                         {"every segment dropped", {{0.9f, " a"}, {0.7f, " b"}}},
                                         {"null text", {{0.0f, nullptr}}}}) {
        SCOPED_TRACE(t.what);
        recorder rec;
        rec.segments = {t.segs};
        const run r = serve(encode(reqFields{}), rec);
        // The raw bytes are compared: four zero bytes are a reply of length zero, which a client
        // can tell from both a failure and no reply.
        EXPECT_EQ(r.raw, std::string(4, '\0'));
    }
}

TEST(workerSegments, nullTextIsSkippedAndTextsJoinWithoutSeparator) {
    recorder rec;
    // The null sits between two texts, so skipping it must not end the joining. The spaces in the
    // result come from the segments themselves.
    rec.segments = {{{0.0f, " ás"}, {0.0f, nullptr}, {0.0f, "de"}, {0.0f, " copas ♠"}}};
    const run r = serve(encode(reqFields{}), rec);
    EXPECT_EQ(r.replies, (std::vector<std::string>{" ásde copas ♠"}));
    // The length counts bytes, not characters: in UTF-8 the text has 13 characters but 16 bytes,
    // so the reply takes 20.
    EXPECT_EQ(r.raw.size(), 4 + std::string(" ásde copas ♠").size());
}

// --- failures ---------------------------------------------------------------

TEST(workerFailures, failedTranscriptionRepliesMinusTenAndTheLoopGoesOn) {
    recorder rec;
    // Two different error codes, to show that both become the same -10. The fourth call is past
    // the list and succeeds.
    rec.results = {-5, 0, -1};
    // Offered for the failed calls as well, so their replies also show that no text is sent after
    // a failure.
    rec.segments = {{{0.0f, " ok"}}};
    const run r = serve(encode(reqFields{}) + encode(reqFields{}) + encode(reqFields{}) + encode(reqFields{}), rec);
    EXPECT_EQ(r.code, exitOrderly);
    EXPECT_EQ(r.replies, (std::vector<std::string>{"<failed>", " ok", "<failed>", " ok"}));
    // -10 is four bytes and nothing else.
    EXPECT_EQ(r.raw.substr(0, 4), std::string("\xf6\xff\xff\xff", 4));
}

TEST(workerFailures, anEscapingFailureWritesNothingForThatRequest) {
    recorder rec;
    rec.echo = true;
    rec.throwOnCall = true;  // the second call throws
    FILE* in = inputOf(encode(reqFields{}) + encode(reqFields{}));
    FILE* out = std::tmpfile();
    // The exception must leave serveRequests; the output file stays open here so that it can be
    // read afterwards.
    EXPECT_THROW(serveRequests(in, out, rec), std::bad_alloc);
    // Parsing would throw on a half-written reply, so this also proves that the second request
    // left no stray bytes.
    EXPECT_EQ(parseReplies(contents(out)), (std::vector<std::string>{" r0"}));
    std::fclose(in);
    std::fclose(out);
}

TEST(workerFailures, aReplyThatCannotBeWrittenStopsTheLoop) {
    recorder rec;
    rec.echo = true;
    FILE* in = inputOf(encode(reqFields{}) + encode(reqFields{}) + encode(reqFields{}));
    // Writes to a stream opened for reading fail.
    const auto path = std::filesystem::temp_directory_path() / "qmvoz-readonly.tmp";
    // Creates the file empty, because opening for reading needs one that exists.
    std::fclose(std::fopen(path.string().c_str(), "wb"));
    FILE* out = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(out, nullptr);
    // A failed write ends the loop with the same code as the end of input.
    EXPECT_EQ(serveRequests(in, out, rec), exitOrderly);
    EXPECT_EQ(rec.calls.size(), 1u);  // no further request was transcribed
    std::fclose(in);
    std::fclose(out);
    // Removed after closing, since Windows does not delete a file that is open this way.
    std::filesystem::remove(path);
}

}  // namespace

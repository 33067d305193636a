// The request the host writes, read back by the worker's own reader, and the
// values the host picks for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictation/cpu.h"
#include "dictation/request.h"
#include "worker/protocol.h"

namespace qm {
namespace {

// Half is rounded down before the limits apply: 3 gives 1, raised to 2, and 64 gives 32, lowered
// to 8.
TEST(VozRequest, ThreadsAreHalfTheProcessorsFromTwoToEight) {
  struct Case {
    unsigned logical;
    int threads;
  } cases[] = {{1, 2}, {2, 2}, {3, 2}, {6, 3}, {16, 8}, {64, 8}};
  for (auto c : cases) EXPECT_EQ(vozThreads(c.logical), c.threads) << c.logical;
}

TEST(VozRequest, AudioContextOfDraftsAndFinalPasses) {
  // One context unit covers 320 samples, plus a margin of 64: 11,200 / 320 = 35.
  EXPECT_EQ(vozAudioCtx(11200, true), 35 + 64);
  EXPECT_EQ(vozAudioCtx(320000, true), 1000 + 64);
  EXPECT_EQ(vozAudioCtx(459520, true), 1500);  // 1,436 + 64: still used
  EXPECT_EQ(vozAudioCtx(459840, true), 0);     // 1,437 + 64 is above 1,500
  // Final passes give 0 at any of these lengths, even where a draft would get a reduced context.
  for (size_t n : {size_t(11200), size_t(320000), size_t(1)}) EXPECT_EQ(vozAudioCtx(n, false), 0) << n;
}

TEST(VozRequest, CpuBuildFromTheFeatureQuery) {
  struct Case {
    bool avx, avx2, query;
    const char* build;
  } cases[] = {
      {true, true, true, "avx2"},  {true, false, true, "base"},   {false, true, true, "base"},
      {false, false, true, "base"}, {true, true, false, "base"},  // the query missing
  };
  for (auto c : cases) {
    // Left empty when the query is missing, which must lead to "base" even with both features set
    // in the row.
    FeatureQuery q;
    if (c.query) q = [c](unsigned f) { return (f == 39 && c.avx) || (f == 40 && c.avx2); };
    EXPECT_EQ(vozCPUFrom(q), c.build) << c.avx << c.avx2 << c.query;
  }
}

// The request as the worker reads it.
struct Parsed {
  voz::readResult rr;
  voz::reqHeader h;
  voz::reqBuffers buf;
};

// The reader takes a FILE*, so the bytes pass through a temporary file. tmpfile() opens it in
// binary mode, which keeps them unchanged, and the rewind is required between writing and reading.
Parsed readBack(const std::string& bytes) {
  FILE* f = std::tmpfile();
  if (!f) throw std::runtime_error("tmpfile");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  Parsed p;
  p.rr = voz::readRequest(f, p.h, p.buf);
  std::fclose(f);
  return p;
}

TEST(VozRequest, TheWorkerReadsBackWhatTheHostWrites) {
  // These values are exact in binary, so they can be compared for equality after the round trip.
  std::vector<float> samples = {0.5f, -0.25f, 1.0f, -1.0f, 0.0f};
  std::string prompt = "pote, flop e ação";
  std::string req = vozRequest(samples, "pt", prompt, true, 3);
  // The prompt counts in bytes, not letters: 19 in UTF-8, so 36 + 19 + 20 = 75.
  EXPECT_EQ(req.size(), 36 + prompt.size() + samples.size() * 4);
  EXPECT_EQ(req.substr(0, 4), "QMV2");
  // The length is given because a string built from the literal alone would end at its first zero
  // byte.
  EXPECT_EQ(req.substr(8, 8), std::string("pt\0\0\0\0\0\0", 8));

  Parsed p = readBack(req);
  ASSERT_EQ(p.rr, voz::readResult::ok);
  EXPECT_EQ(p.h.magic, voz::magicV2);
  EXPECT_EQ(p.h.nSamples, samples.size());
  EXPECT_STREQ(p.h.language, "pt");
  EXPECT_EQ(p.h.threads, 3);
  EXPECT_EQ(p.h.noSpeechPermille, 600);
  EXPECT_EQ(p.h.audioCtx, 64);  // 5 samples of a live draft
  EXPECT_EQ(p.h.liveFlag, 1);
  EXPECT_EQ(p.buf.prompt, prompt);
  EXPECT_EQ(p.buf.samples, samples);
}

TEST(VozRequest, FinalPassWithoutPromptAndALongLanguage) {
  // As a draft, this length would get a context of 1,064; the 0 below comes from the final pass
  // alone.
  std::vector<float> samples(320000, 0.125f);
  std::string req = vozRequest(samples, "abcdefghijk", "", false, 8);
  Parsed p = readBack(req);
  ASSERT_EQ(p.rr, voz::readResult::ok);
  EXPECT_STREQ(p.h.language, "abcdefgh");  // the first 8 bytes
  EXPECT_EQ(p.h.audioCtx, 0);
  EXPECT_EQ(p.h.liveFlag, 0);
  EXPECT_EQ(p.h.promptLen, 0u);
  EXPECT_EQ(p.h.nSamples, 320000u);
  EXPECT_EQ(p.buf.samples.back(), 0.125f);
}

}  // namespace
}  // namespace qm

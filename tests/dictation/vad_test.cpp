#include "dictation/vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/dictation/wavfile.h"

namespace qm {
namespace {

// Frames of one constant value: their level is 20·log10(|v|) dB.
std::vector<float> frames(int n, float v) { return std::vector<float>(static_cast<size_t>(n) * 320, v); }
constexpr float kQuiet = 0.001f;  // -60 dB, the starting floor
constexpr float kLoud = 0.1f;     // -20 dB

struct Recorder {
  std::vector<std::vector<float>> segs;
  std::vector<int64_t> utts;
  void attach(vozVAD& v) {
    v.OnSeg = [this, &v](std::vector<float>&& s) {
      segs.push_back(std::move(s));
      utts.push_back(v.Utt);
    };
  }
};

TEST(VozVAD, FrameLevel) {
  EXPECT_EQ(vozVAD::frameDB(frames(1, 0)), -140);
  EXPECT_EQ(vozVAD::frameDB(frames(1, 9e-8f)), -140);  // RMS below 1e-7
  EXPECT_NEAR(vozVAD::frameDB(frames(1, 0.5f)), -6.0206, 1e-4);
  EXPECT_NEAR(vozVAD::frameDB(frames(1, -0.5f)), -6.0206, 1e-4);
  // The meter before smoothing: -60 dB and below is 0, -10 dB and above is 1.
  struct {
    float v;
    double level;
  } cases[] = {{0.001f, 0}, {0.0001f, 0}, {0.31623f, 0.4}, {1.0f, 0.4}, {0.017783f, 0.2}};
  for (auto c : cases) {
    vozVAD v;
    v.Push(frames(1, c.v));
    EXPECT_NEAR(v.Level, c.level, 1e-4) << c.v;
  }
}

TEST(VozVAD, ZerosOpenNothing) {
  vozVAD v;
  Recorder r;
  r.attach(v);
  v.Level = 0.5;
  v.Push(frames(250, 0));
  EXPECT_FALSE(v.speaking);
  EXPECT_EQ(v.Utt, 0);
  EXPECT_EQ(v.Peak, 0);
  EXPECT_EQ(v.floor, -75);  // start threshold max(-63, -48) = -48
  EXPECT_LT(v.Level, 1e-9);
  EXPECT_TRUE(r.segs.empty());
  EXPECT_LE(v.pre.size(), 15u);
}

TEST(VozVAD, ThreeLoudFramesInARowOpenWithPreRoll) {
  vozVAD v;
  v.Push(frames(20, kQuiet));
  v.Push(frames(2, kLoud));
  v.Push(frames(1, kQuiet));
  v.Push(frames(2, kLoud));
  EXPECT_FALSE(v.speaking);
  EXPECT_EQ(v.loud, 2);
  v.Push(frames(1, kLoud));
  ASSERT_TRUE(v.speaking);
  EXPECT_EQ(v.Utt, 1);
  EXPECT_EQ(v.voiced, 3);
  EXPECT_TRUE(v.pre.empty());
  // 15 frames: the 12 before the first loud frame of the run, then the three.
  ASSERT_EQ(v.seg.size(), 15u * 320);
  EXPECT_EQ(v.seg[11 * 320], kQuiet);  // the quiet frame between the runs
  EXPECT_EQ(v.seg[10 * 320], kLoud);
  EXPECT_EQ(v.seg[12 * 320], kLoud);
  EXPECT_EQ(v.seg.back(), kLoud);
}

TEST(VozVAD, PauseEndsSegmentWithItsQuietFrames) {
  vozVAD v;
  Recorder r;
  r.attach(v);
  v.Push(frames(20, kQuiet));
  v.Push(frames(23, kLoud));
  v.Push(frames(39, kQuiet));
  EXPECT_TRUE(v.speaking);
  EXPECT_TRUE(r.segs.empty());
  v.Push(frames(1, kQuiet));
  EXPECT_FALSE(v.speaking);
  ASSERT_EQ(r.segs.size(), 1u);
  EXPECT_EQ(r.segs[0].size(), (12u + 23 + 40) * 320);
  EXPECT_EQ(r.segs[0].back(), kQuiet);
  EXPECT_EQ(r.utts[0], 1);
  EXPECT_TRUE(v.seg.empty());
  EXPECT_EQ(v.voiced, 0);
}

TEST(VozVAD, SegmentNeedsTwelveVoicedFrames) {
  for (int voiced : {11, 12}) {
    vozVAD v;
    Recorder r;
    r.attach(v);
    v.Push(frames(20, kQuiet));
    v.Push(frames(voiced, kLoud));
    v.Push(frames(40, kQuiet));
    EXPECT_FALSE(v.speaking);
    EXPECT_EQ(v.Utt, 1) << voiced;
    EXPECT_EQ(r.segs.size(), voiced == 12 ? 1u : 0u) << voiced;
  }
}

TEST(VozVAD, LongSpeechIsCutEveryTwentySeconds) {
  vozVAD v;
  Recorder r;
  r.attach(v);
  v.Push(frames(2100, kLoud));
  ASSERT_EQ(r.segs.size(), 2u);
  EXPECT_EQ(r.segs[0].size(), 320000u);
  EXPECT_EQ(r.segs[1].size(), 320000u);
  EXPECT_EQ(r.utts, (std::vector<int64_t>{1, 2}));
  // The third opened three frames after the second cut: frames 2000..2099.
  EXPECT_TRUE(v.speaking);
  EXPECT_EQ(v.Utt, 3);
  EXPECT_EQ(v.seg.size(), 100u * 320);
}

TEST(VozVAD, ShortPushesCompleteFramesLater) {
  vozVAD v;
  std::vector<float> a(319, 0.5f);
  v.Push(a);
  EXPECT_EQ(v.Level, 0);
  EXPECT_EQ(v.pend.size(), 319u);
  EXPECT_EQ(v.Peak, 0.5);
  std::vector<float> b(2, -0.75f);
  v.Push(b);
  EXPECT_GT(v.Level, 0);
  EXPECT_EQ(v.pend.size(), 1u);
  EXPECT_EQ(v.Peak, 0.75);
}

TEST(VozVAD, CloseHandsOverOpenSegmentOnce) {
  vozVAD v;
  Recorder r;
  r.attach(v);
  v.Push(frames(5, kQuiet));
  v.Push(frames(15, kLoud));
  v.Push(std::vector<float>(100, kLoud));  // waits in pend, part of no segment
  v.close();
  v.close();
  ASSERT_EQ(r.segs.size(), 1u);
  EXPECT_EQ(r.segs[0].size(), 20u * 320);
  EXPECT_FALSE(v.speaking);
  EXPECT_EQ(v.loud, 0);
}

TEST(VozVAD, FloorFollowsNoiseOnlyWhileListening) {
  vozVAD v;
  v.Push(frames(1, 0.0001f));  // -80 dB: falls quickly, held at -75
  EXPECT_NEAR(v.floor, -66, 1e-6);
  v.Push(frames(30, 0.0001f));
  EXPECT_EQ(v.floor, -75);
  v.Push(frames(1, 0.01f));  // -40 dB: rises slowly
  EXPECT_NEAR(v.floor, -75 + 0.005 * 35, 1e-6);
  v.Push(frames(3, kLoud));
  ASSERT_TRUE(v.speaking);
  double frozen = v.floor;
  v.Push(frames(10, 0.0001f));
  EXPECT_EQ(v.floor, frozen);
}

// The WAV clip of make_vad_trace.py: where each utterance starts and ends,
// frame by frame, whatever the size of the pushes.
TEST(VozVAD, WavTrace) {
  auto pcm = test::readWavMono16(QM_DICTATION_DATA "/vad_trace.wav");
  ASSERT_EQ(pcm.size(), 126720u);
  struct Seg {
    int64_t utt;
    size_t start, end;
    long closedAtFrame;  // -1: still open at the end, handed over by close()
    bool operator==(const Seg&) const = default;
  };
  // Utterance 2 is a click: counted, too little voice, not handed over.
  // Utterance 1 begins 12 frames before its first loud frame; 2 and 3 begin
  // where the one before them ended (the pre-roll only holds frames heard since).
  const std::vector<Seg> expected = {{1, 5760, 41600, 129}, {3, 59520, 109120, 340}, {4, 110080, 126720, -1}};
  std::mt19937 rng(7);
  for (int pass = 0; pass < 3; ++pass) {
    vozVAD v;
    std::vector<Seg> got;
    size_t fed = 0;
    bool closing = false;
    v.OnSeg = [&](std::vector<float>&& s) {
      size_t end = fed - v.pend.size();  // the samples framed so far
      long frame = closing ? -1 : static_cast<long>(end / 320) - 1;
      got.push_back({v.Utt, end - s.size(), end, frame});
    };
    while (fed < pcm.size()) {
      // 320 at a time (frame by frame), the session's 30 ms, or odd sizes.
      size_t n = pass == 0 ? 320 : pass == 1 ? 480 : 1 + rng() % 1500;
      n = std::min(n, pcm.size() - fed);
      std::vector<float> chunk(pcm.begin() + fed, pcm.begin() + fed + n);
      fed += n;
      v.Push(chunk);
      if (pass == 0) {
        EXPECT_EQ(v.pend.size(), 0u);
      }
    }
    EXPECT_TRUE(v.speaking);
    EXPECT_EQ(v.Utt, 4);
    closing = true;
    v.close();
    EXPECT_EQ(got, expected) << "pass " << pass;
  }
}

}  // namespace
}  // namespace qm

#pragma once
// Voice-activity detection: cuts a 16 kHz mono stream into utterances on 20 ms
// frames, with an energy threshold that follows the background noise. One
// detector per dictation session, fed from the session task only.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace qm {

struct vozVAD {
  static constexpr size_t frameSamples = 320;     // 20 ms
  static constexpr size_t preRollFrames = 15;     // 300 ms before the start
  static constexpr int startFrames = 3;           // loud frames in a row that open a segment
  static constexpr int minVoiced = 12;            // voiced frames a segment needs to be kept
  static constexpr size_t maxSegment = 320'000;   // 20 s
  static constexpr double floorMin = -75;

  // Set by the session when it makes the detector.
  int pausaFrames = 40;
  double floor = -60;
  std::function<void(std::vector<float>&&)> OnSeg;

  bool speaking = false;
  int loud = 0;
  int quiet = 0;
  int voiced = 0;
  std::deque<std::vector<float>> pre;
  std::vector<float> seg;
  std::deque<float> pend;  // taken from the front frame by frame
  int64_t Utt = 0;
  double Level = 0;
  double Peak = 0;

  // Feeds any number of samples; whole frames are run at once, the rest waits.
  void Push(std::span<const float> samples);
  // Ends the open segment now (handed over when it had enough voice).
  void close();
  // The level of a frame in dB; -140 for a frame whose RMS is below 1e-7.
  static double frameDB(std::span<const float> frame);

 private:
  void frameStep(std::vector<float>&& f);
};

}  // namespace qm

#pragma once
// The recorder's shared state: the preparation (ffmpeg and the encoder
// choice) and the running recording, under one lock, recMu. The preparation
// (recprep.h), the recording (recorder.h), the overlay and the routes read
// and change it. Nothing here touches a window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/recorder/recencoder.h"
#include "common/json.h"
#include "common/process.h"

namespace qm {

// What the page sees of the recorder.
struct recProgress {
  bool Ready = false;
  bool Downloading = false;
  int Pct = 0;
  std::string Err;
  std::string Encoder;
  bool Recording = false;
  std::int64_t Secs = 0;
};
// {"ready", "downloading", "pct", "err", "encoder", "recording", "secs"}, in that order.
JsonOrdered recProgressJson(const recProgress& p);

// Addresses and durations that tests change: the hosts are build settings,
// the limits shortened so that a test need not wait an hour.
struct recSettings {
  std::string releaseHost;  // "https://host[:port]" of the release downloads
  std::string apiHost;      // "https://host[:port]" of the release API
  std::string repo;         // "owner/name" of the ffmpeg build repository
  std::chrono::milliseconds probeLimit{15000};
  std::chrono::milliseconds hourLimit{3600 * 1000};
  // Base of the kill after a stop; 1 s more per whole 20 MiB of the video.
  std::chrono::milliseconds killBase{15000};
  std::chrono::milliseconds autoPrepareDelay{30000};
};
recSettings& recSettingsNow();

struct recorderState {
  std::mutex recMu;
  // Preparation.
  recProgress recProg;  // ready, downloading, pct and err
  std::optional<recEncoder> recChosen;
  bool recOpenAfterPrep = false;
  // Recording.
  bool recRunning = false;
  bool recStopping = false;
  std::shared_ptr<ChildProcess> recCmd;
  std::string recFile;  // relative to the notebook folder, "/" separators
  std::string recPath;  // absolute
  std::chrono::steady_clock::time_point recStartedAt{};
  std::int64_t recStartedMs = 0;  // the same start as Unix ms
  int recWidth = 0, recHeight = 0;
  std::string recShape, recTitle, recProgram;
  std::uint64_t recSerial = 0;  // counts starts: the kill and limit tasks compare it
  std::uint64_t recFinishedSerial = 0;  // the last start whose end has been handled
  std::condition_variable recEnded;  // notified when a recording has been finished
};
recorderState& recorder();

// The page has taken over the record key ("/api/rec/state").
std::atomic<bool>& recKeyClaimed();

// recProgress of now, taken under recMu.
recProgress recStatus();

// Data-folder paths of ffmpeg, joined at each call.
std::string ffDir();
std::string ffExe();
std::string ffEncFile();

}  // namespace qm

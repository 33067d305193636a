/*
 * Holds the recorder's process-wide objects and gives the page its view of them. Settings, state
 * and the key claim are function-local statics, made at first use, so tasks and the main thread
 * share the same ones. recStatus copies the state under recMu and recProgressJson turns that copy
 * into the answer without a lock.
 */
#include "capture/recorder/recstate.h"

#include "common/appstate.h"
#include "common/fs.h"
#include "common/json.h"

#if !defined(QM_REC_RELEASE_HOST) || !defined(QM_REC_API_HOST)
#error "QM_REC_RELEASE_HOST, QM_REC_API_HOST: the ffmpeg build repository's addresses are build settings"
#endif
#ifndef QM_REC_REPO
#define QM_REC_REPO "BtbN/FFmpeg-Builds"
#endif

namespace qm {

JsonOrdered recProgressJson(const recProgress& p) {
  JsonOrdered o = JsonOrdered::object();
  o["ready"] = p.Ready;
  o["downloading"] = p.Downloading;
  o["pct"] = p.Pct;
  o["err"] = p.Err;
  o["encoder"] = p.Encoder;
  o["recording"] = p.Recording;
  o["secs"] = p.Secs;
  return o;
}

// Kept whole in the program's data, so that `strings` on a build shows the
// services it reaches (a literal used only to build a std::string is folded
// into instructions).
[[gnu::used]] static const char kRecReleaseHost[] = QM_REC_RELEASE_HOST;
[[gnu::used]] static const char kRecApiHost[] = QM_REC_API_HOST;
[[gnu::used]] static const char kRecRepo[] = QM_REC_REPO;

// The three strings are set here and the durations keep their defaults from the struct. The
// reference is writable and has no lock, so changes belong before the tasks start.
recSettings& recSettingsNow() {
  static recSettings s{kRecReleaseHost, kRecApiHost, kRecRepo};
  return s;
}

recorderState& recorder() {
  static recorderState s;
  return s;
}

std::atomic<bool>& recKeyClaimed() {
  static std::atomic<bool> claimed{false};
  return claimed;
}

// Takes recMu itself, so the caller must not hold it. Encoder, Recording and Secs are worked out
// on the copy rather than stored; a start 61.9 s ago gives 61.
recProgress recStatus() {
  recorderState& r = recorder();
  std::lock_guard l(r.recMu);
  recProgress p = r.recProg;
  p.Encoder = r.recChosen ? r.recChosen->Desc : "";
  p.Recording = r.recRunning;
  p.Secs = r.recRunning ? std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                           r.recStartedAt)
                              .count()
                        : 0;
  return p;
}

std::string ffDir() { return fs::join(app().dataDir, "ffmpeg"); }
std::string ffExe() { return fs::join(ffDir(), "ffmpeg.exe"); }
std::string ffEncFile() { return fs::join(ffDir(), "encoder.json"); }

}  // namespace qm

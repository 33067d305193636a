#pragma once
// Making the recorder ready: ffmpeg fetched from the public build repository
// and checked against its published checksum list, an encoder chosen by
// trying the candidates on this PC, the choice kept in "encoder.json".
// Everything here runs on background tasks.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "capture/recorder/recstate.h"
#include "common/result.h"

namespace qm {

// Start-up's task: prepares at once when ffmpeg is there, after 30 s when
// prints are enabled, else not at all.
void recAutoPrepare();

// A whole preparation on the calling task; returns at once when the recorder
// is ready or a preparation runs.
void recPrepare();
// recPrepare in two halves, so a caller can claim the preparation before it
// starts the task that runs it: false when it is ready or one runs already.
bool recPrepareBegin();
void recPrepareRest();
// Claims a preparation and, when it got one, runs the rest on a new task.
bool recPrepareInBackground();

// The preparation work proper.
Status recPrepareRun();

// The download: the fixed address, then the latest release's asset.
Status downloadFfmpeg();
std::string fixedFfmpegURL();
std::string latestFfmpegURL();
Status downloadFfmpegFrom(const std::string& url);

// The download's progress: counts what passes and updates "pct".
struct progWriter {
  std::int64_t total = -1;
  std::int64_t done = 0;
  size_t Write(std::string_view chunk);
};

// Runs fn on a new background task that catches and logs what it throws.
void recTask(std::function<void()> fn, const char* what);

}  // namespace qm

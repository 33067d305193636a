#pragma once
// Recording the screen with ffmpeg's desktop grabber: the start of a
// recording of a rectangle, the stop (with a kill when ffmpeg does not
// finish), the one-hour limit and the end, which queues the video like a
// print or discards it with a notice. The window work (the REC overlay, the
// bubble, the beep) is reached through recUi(), which the Windows glue fills.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qm {

struct recorderUi {
  std::function<void(int x, int y, int w, int h, bool whole)> showOverlay;
  std::function<void()> hideOverlay;
  std::function<void()> bubbleRecChanged;
  std::function<void(unsigned type)> beep;
  // A tray balloon (any thread); nothing is shown without the tray icon.
  std::function<void(const std::string& title, const std::string& text)> balloon;
};
// The balloon through recUi(), when one is installed.
void recBalloon(const std::string& title, const std::string& text);
// Filled once by the Windows glue before any recorder task runs (tests fill
// it with recorders); read from any thread afterwards.
recorderUi& recUi();

// Starts a recording of that screen rectangle ("tela" or "area"); failures
// are shown, not returned. Main thread.
void recStart(int x, int y, int w, int h, const std::string& shape, const std::string& title,
              const std::string& program);
// Asks the running recording to end. Main thread.
void recStop();
// Runs on the task that waited for ffmpeg: exitCode is nothing when the wait
// itself failed.
void recFinished(std::optional<int> exitCode);

// The end of the program while recording: stops it as recStop does and waits
// until the video is finished and queued, at most the stop's grace (and never
// more than 60 s). Main thread.
void recShutdown();
// The same stop for a caller that keeps its thread's messages flowing while
// it waits: the start to hand to recEndHandled, nothing when none runs and
// the last one's end has been handled.
std::optional<std::uint64_t> recStopForEnd();
// The end of that recording has been handled (its video queued or discarded).
bool recEndHandled(std::uint64_t serial);

bool recIsRunning();

}  // namespace qm

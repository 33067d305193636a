/*
 * Runs ffmpeg as a child process to record a screen rectangle and settles what becomes of the
 * file. recStart publishes the recording in recorder() under recMu and starts two tasks: one waits
 * for the process and calls recFinished, the other asks for a stop at the time limit. recStop
 * merely asks ffmpeg to quit; the result is judged in recFinished, whether the process was
 * stopped, killed or ended by itself. Serial numbers tell one recording from the next, and
 * recShutdown waits on them until the last end is handled.
 */
#include "capture/recorder/recorder.h"

#include <algorithm>
#include <chrono>

#include "capture/desk/pccopy.h"
#include "capture/print/printconfig.h"
#include "capture/print/printqueue.h"
#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
#include "common/appstate.h"
#include "common/clock.h"
#include "common/events.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"

namespace qm {

namespace {

constexpr const char* kBalloonTitle = "Gravador de tela";
// The Windows glue passes these to MessageBeep: 0x40 is MB_ICONASTERISK, 0xFFFFFFFF the simple
// beep.
constexpr unsigned kBeepAsterisk = 0x40, kBeepSimple = 0xFFFFFFFF;

std::string_view trimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The stored record keeps the relative name with "/", while ffmpeg and the file calls get this
// form: where the separator is "\", "a/b.mp4" comes out ending in "a\b.mp4".
std::string absolutePath(const std::string& rel) {
  std::string p = fs::join(app().programDir, rel);
  if (fs::separator() == '\\') std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Nothing for a missing path or a folder, which differs from a size of 0: recFinished passes that
// difference on to judgeRecording, while recStop counts nothing as 0.
std::optional<std::int64_t> fileSize(const std::string& path) {
  auto st = fs::stat(path);
  if (!st || st->dir) return std::nullopt;
  return static_cast<std::int64_t>(st->size);
}

// Ends with ffmpeg: the task that waits for it.
void superviseRecording(std::shared_ptr<ChildProcess> p) {
  // An empty answer just begins another hour's wait; recFinished is reached once there is an exit
  // code.
  std::optional<int> code;
  while (!(code = p->wait(std::chrono::hours(1)))) {
  }
  recFinished(code);
}

// The hour: waits for ffmpeg that long; still the same recording then, it is
// stopped on the main thread.
void limitRecording(std::shared_ptr<ChildProcess> p, std::uint64_t serial) {
  if (p->wait(recSettingsNow().hourLimit)) return;
  recorderState& r = recorder();
  {
    // The limit can run out just as this recording ends and another starts; the serial keeps the
    // message from stopping the newer one.
    std::lock_guard l(r.recMu);
    if (!r.recRunning || r.recSerial != serial) return;
  }
  logln("gravador: uma hora de gravação, parando");
  postMain(msgRecCommand, 2, 0);
}

}  // namespace

recorderUi& recUi() {
  static recorderUi ui;
  return ui;
}

void recBalloon(const std::string& title, const std::string& text) {
  if (recUi().balloon) recUi().balloon(title, text);
}

bool recIsRunning() {
  std::lock_guard l(recorder().recMu);
  return recorder().recRunning;
}

void recStart(int x, int y, int w, int h, const std::string& shape, const std::string& title,
              const std::string& program) {
  // The sides are adjusted before the test, so the minimum applies to the values ffmpeg receives.
  // A rectangle too small, a recording under way or no chosen encoder ends the call without a
  // notice.
  w = evenSide(w);
  h = evenSide(h);
  if (w < kMinRecSide || h < kMinRecSide) return;
  recorderState& r = recorder();
  std::optional<recEncoder> enc;
  {
    std::lock_guard l(r.recMu);
    if (r.recRunning) return;
    enc = r.recChosen;
  }
  if (!enc) return;

  LocalTime now = localNow();
  // Never over an existing video: a name that is taken is drawn again.
  std::string rel = freshVideoName(now, enc->Ext, random1000,
                                   [](const std::string& r) { return fs::exists(absolutePath(r)); });
  std::string path = absolutePath(rel);
  if (Status st = fs::makeDirs(fs::dirName(path)); !st) logln("gravador: pasta do vídeo:", st.error());

  ProcSpec spec;
  spec.exe = ffExe();
  spec.args = recordArgs(*enc, x, y, w, h, path);
  spec.dir = ffDir();
  // recStop needs this pipe to send its "q"; the collected error output becomes the text
  // recFinished shows when the recording fails.
  spec.in = ProcStream::pipe;
  spec.err = ProcStream::collect;
  spec.priority = ProcPriority::belowNormal;
  spec.killOnClose = true;  // never outlives the program
  auto started = startProcess(spec);
  if (!started) {
    recBalloon(kBalloonTitle, "Não consegui começar a gravar: " + started.error());
    return;
  }
  std::shared_ptr<ChildProcess> p = *started;
  std::uint64_t serial;
  {
    // Filled in under one lock and before the tasks start: an ffmpeg that exits at once leads
    // straight to recFinished, which must find this recording's paths and serial here.
    std::lock_guard l(r.recMu);
    r.recRunning = true;
    r.recStopping = false;
    r.recCmd = p;
    r.recFile = rel;
    r.recPath = path;
    r.recStartedAt = std::chrono::steady_clock::now();
    r.recStartedMs = unixMillis();
    r.recWidth = w;
    r.recHeight = h;
    r.recShape = shape;
    r.recTitle = title;
    r.recProgram = program;
    serial = ++r.recSerial;
  }
  logln("gravador: gravando", rel, w, h);
  recorderUi& ui = recUi();
  if (getPrintCfg().sound && ui.beep) ui.beep(kBeepAsterisk);
  if (ui.showOverlay) ui.showOverlay(x, y, w, h, shape == "tela");
  if (ui.bubbleRecChanged) ui.bubbleRecChanged();
  notifyEvent("rec");
  recTask([p] { superviseRecording(p); }, "gravador:");
  recTask([p, serial] { limitRecording(p, serial); }, "gravador:");
}

namespace {
std::int64_t lastGraceMs = kStopGraceBaseMs;  // main thread: recStop's grace for recShutdown
}

void recStop() {
  recorderState& r = recorder();
  std::shared_ptr<ChildProcess> p;
  std::string path;
  {
    std::lock_guard l(r.recMu);
    if (!r.recRunning || r.recStopping) return;
    // From here a second stop returns early, and recFinished can tell a requested end from one
    // ffmpeg came to by itself.
    r.recStopping = true;
    p = r.recCmd;
    path = r.recPath;
  }
  if (recUi().hideOverlay) recUi().hideOverlay();
  // "+faststart" moves the whole video to put its index in front: a long one
  // needs more than the base grace.
  std::int64_t base = recSettingsNow().killBase.count();
  // The standard base is taken off and the configured one put in its place, so a shortened
  // killBase still gets the extra time for the size. With killBase at 15000 and 5000 ms extra, the
  // grace is 20000 ms.
  std::int64_t grace = base + (stopGraceMs(fileSize(path).value_or(0)) - kStopGraceBaseMs);
  // Kept because recShutdown may come while a stop is already under way: its own recStop then
  // returns early, and this earlier grace is the one to wait for.
  lastGraceMs = grace;
  if (!p) return;
  // "q" is ffmpeg's own quit command: it completes the file before exiting, which a kill would cut
  // short.
  p->write("q");
  p->closeInput();
  recTask(
      [p, grace] {
        if (p->wait(std::chrono::milliseconds(grace))) return;
        recorderState& r = recorder();
        {
          std::lock_guard l(r.recMu);
          // recFinished clears recCmd, so a different pointer means this process has been dealt
          // with, even if another recording runs by now.
          if (!r.recRunning || r.recCmd != p) return;
        }
        logln("gravador: o FFmpeg não terminou; encerrado");
        p->kill();
      },
      "gravador:");
}

void recFinished(std::optional<int> exitCode) {
  recorderState& r = recorder();
  std::string errText, rel, path, shape, title, program;
  std::chrono::steady_clock::time_point startedAt;
  std::int64_t startedMs;
  int w, h;
  bool stopping;
  bool chosen;
  std::uint64_t serial;
  {
    // Everything is copied out before recRunning falls, because from then on recStart may
    // overwrite these fields for the next recording while this end is still being worked on.
    std::lock_guard l(r.recMu);
    if (r.recCmd) errText = std::string(trimSpace(r.recCmd->collected()));
    rel = r.recFile;
    path = r.recPath;
    startedAt = r.recStartedAt;
    startedMs = r.recStartedMs;
    w = r.recWidth;
    h = r.recHeight;
    shape = r.recShape;
    title = r.recTitle;
    program = r.recProgram;
    stopping = r.recStopping;
    chosen = r.recChosen.has_value();
    serial = r.recSerial;
    r.recRunning = false;
    r.recCmd.reset();
  }
  // This runs on a task's thread, and a window can be destroyed only by the thread that made it,
  // so taking the overlay down is left to the main thread.
  postMain(msgRecFinished, 0, 0);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  std::optional<std::int64_t> size = fileSize(path);
  recVerdict v = judgeRecording(size, stopping, elapsed, chosen);
  if (!v.keep) {
    logln("gravação falhou:", exitCode ? "código " + std::to_string(*exitCode) : std::string("espera falhou"),
          errText);
    (void)fs::remove(path);
    // Forgetting the encoder, both the file and the choice in memory, makes the next preparation
    // probe the candidates again; ffmpeg.exe itself stays.
    if (v.unprepare) {
      (void)fs::remove(ffEncFile());
      std::lock_guard l(r.recMu);
      r.recProg.Ready = false;
      r.recChosen.reset();
    }
    recBalloon(kBalloonTitle, recFailText(errText));
    notifyEvent("rec");
  } else {
    videoFacts f{rel, startedMs, w, h, title, program, shape, elapsed, *size};
    (void)queuePrint(videoRecord(f, newPrintId("vd")));
    printConfig cfg = getPrintCfg();
    if (cfg.copyVideos && !cfg.copyDir.empty()) copyToPC(path, cfg.copyDir);
    if (cfg.sound && recUi().beep) recUi().beep(kBeepSimple);
    std::int64_t secs = static_cast<std::int64_t>(elapsed);
    logln("vídeo salvo", rel, std::to_string(secs) + "s");
    notifyEvent("rec");
    if (app().trayShown) recBalloon("Vídeo salvo", minSec(secs) + " · Prints › Vídeos");
  }
  {
    // Marked last, after the video is queued or the failed file removed, so that a waiter for this
    // serial finds the work done. Changing it under recMu keeps a waiter between its test and its
    // sleep from missing the notice.
    std::lock_guard l(r.recMu);
    r.recFinishedSerial = serial;
  }
  r.recEnded.notify_all();
}

std::optional<std::uint64_t> recStopForEnd() {
  recorderState& r = recorder();
  std::uint64_t serial;
  {
    std::lock_guard l(r.recMu);
    // A recording that has just ended by itself is no longer running, but
    // its video may not be queued yet: that end is waited for too.
    if (!r.recRunning && r.recFinishedSerial >= r.recSerial) return std::nullopt;
    // For example, start 3 has ended but recFinishedSerial is still 2: the caller gets 3 and
    // waits. Before any recording both are 0 and it gets nothing.
    serial = r.recSerial;
  }
  recStop();  // nothing when it has ended already
  return serial;
}

bool recEndHandled(std::uint64_t serial) {
  std::lock_guard l(recorder().recMu);
  return recorder().recFinishedSerial >= serial;
}

void recShutdown() {
  recorderState& r = recorder();
  std::optional<std::uint64_t> serial = recStopForEnd();
  if (!serial) return;
  // The kill comes at the grace; the end's work (queue, events) follows it.
  auto limit = std::chrono::milliseconds(std::min<std::int64_t>(lastGraceMs + 2000, kStopGraceMaxMs));
  std::unique_lock l(r.recMu);
  // The wait releases recMu, which recFinished needs to mark its end. Testing the serial covers an
  // end handled before the wait began as well as stray wake-ups.
  if (!r.recEnded.wait_for(l, limit, [&] { return r.recFinishedSerial >= *serial; }))
    logln("gravador: o vídeo não terminou antes do fim do programa");
}

}  // namespace qm

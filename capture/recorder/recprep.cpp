/*
 * Brings the recorder to the point where recStart can work: ffmpeg.exe in the data folder and an
 * encoder in recChosen. recPrepareBegin claims the work under recMu, recPrepareRest runs it and
 * publishes the outcome, and recPrepareRun does the steps between, downloading or probing just
 * what is not there yet. A download is written under temporary names, compared with its official
 * checksum and unpacked before it takes the final name. Failures travel up as a Status and become
 * a log line, a balloon and recProg.Err in recPrepareRest.
 */
#include "capture/recorder/recprep.h"

#include <exception>
#include <thread>

#include "capture/print/printconfig.h"
#include "capture/recorder/recorder.h"
#include "common/events.h"
#include "common/filestream.h"
#include "common/fs.h"
#include "common/httpclient.h"
#include "common/json.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/thread.h"
#include "common/utf.h"
#include "common/zipfile.h"
#include "server/download.h"

namespace qm {

namespace {

constexpr const char* kBalloonTitle = "Gravador de tela";
constexpr const char* kArchive = "ffmpeg-master-latest-win64-lgpl.zip";

void setChosen(const recEncoder& e) {
  std::lock_guard l(recorder().recMu);
  recorder().recChosen = e;
}

// Tries the candidates in order; the first that encodes a second of a test
// pattern and exits with 0 is chosen.
Result<recEncoder> probeEncoders() {
  const recSettings& s = recSettingsNow();
  for (const recEncoder& e : recEncoders()) {
    ProcSpec spec;
    spec.exe = ffExe();
    spec.args = probeArgs(e);
    spec.dir = ffDir();  // ffmpeg loads optional encoder libraries by bare name
    spec.killOnClose = true;
    auto p = startProcess(spec);
    // A failed start ends the whole probe, since the candidates share this one executable; a
    // candidate that hangs or exits with another code just gives way to the next.
    if (!p) return fail("o FFmpeg não abriu: " + p.error());
    std::optional<int> code = (*p)->wait(s.probeLimit);
    if (!code) {
      (*p)->kill();
      logln("gravador: codificador", e.Name, "não respondeu");
      continue;
    }
    if (*code == 0) return e;
  }
  return fail("nenhum codificador de vídeo funcionou neste PC");
}

}  // namespace

// The pointer "what" is kept, not the text, so it must outlive the task; a string literal does.
// The catch is here because an exception that leaves a thread's function ends the whole program.
void recTask(std::function<void()> fn, const char* what) {
  startDetached([fn = std::move(fn), what] {
    try {
      fn();
    } catch (const std::exception& e) {
      logln(what, e.what());
    } catch (...) {
      logln(what, "falha inesperada");
    }
  });
}

void recAutoPrepare() {
  if (fs::exists(ffExe())) {
    recPrepare();
    return;
  }
  if (!getPrintCfg().enabled) return;
  // The sleep holds the calling task, so this must not be called from the main thread.
  std::this_thread::sleep_for(recSettingsNow().autoPrepareDelay);
  recPrepare();
}

bool recPrepareBegin() {
  recorderState& r = recorder();
  std::lock_guard l(r.recMu);
  // Test and claim share one lock, so two callers cannot both get true. Whoever gets true must go
  // on to recPrepareRest, which lowers Downloading again; otherwise later preparations are
  // refused.
  if (r.recProg.Ready || r.recProg.Downloading) return false;
  r.recProg.Downloading = true;
  r.recProg.Err.clear();
  r.recProg.Pct = 0;
  return true;
}

void recPrepareRest() {
  Status st = recPrepareRun();
  recorderState& r = recorder();
  bool openAfter = false;
  {
    std::lock_guard l(r.recMu);
    r.recProg.Downloading = false;
    if (!st) {
      r.recProg.Err = st.error();
      // A wish to open the snip ends with the failed attempt, so that a later preparation does not
      // open it unasked.
      r.recOpenAfterPrep = false;
    } else {
      r.recProg.Ready = true;
      openAfter = r.recOpenAfterPrep;
      r.recOpenAfterPrep = false;
    }
  }
  if (!st) {
    logln("gravador:", st.error());
    recBalloon(kBalloonTitle, "Não consegui preparar o gravador: " + st.error());
    notifyEvent("rec");
    return;
  }
  // Sent after recMu is released and the new state is in place, so a page that asks for the status
  // on this event sees the finished preparation.
  notifyEvent("rec");
  if (openAfter) postMain(msgRecCommand, 1, 0);
}

void recPrepare() {
  if (recPrepareBegin()) recPrepareRest();
}

bool recPrepareInBackground() {
  if (!recPrepareBegin()) return false;
  recTask(recPrepareRest, "gravador:");
  return true;
}

Status recPrepareRun() {
  if (Status st = fs::makeDirs(ffDir()); !st) return st;
  if (!fs::exists(ffExe())) {
    recBalloon(kBalloonTitle, "Preparando o gravador (só na primeira vez, ~100 MB)…");
    if (Status st = downloadFfmpeg(); !st) return st;
  }
  // A stored choice that parses is taken without a probe; a missing or unreadable one falls
  // through to the probe, which writes it anew.
  if (auto text = fs::readFile(ffEncFile())) {
    if (auto e = parseEncoder(*text)) {
      setChosen(*e);
      return {};
    }
  }
  Result<recEncoder> chosen = probeEncoders();
  if (!chosen) return fail(chosen.error());
  (void)fs::writeFile(ffEncFile(), encoderJson(*chosen), 0644);
  // The choice is in place before recPrepareRest raises Ready, so whoever sees Ready after a
  // preparation also finds an encoder.
  setChosen(*chosen);
  logln("gravador: codificador", chosen->Name);
  return {};
}

std::string fixedFfmpegURL() {
  const recSettings& s = recSettingsNow();
  return s.releaseHost + "/" + s.repo + "/releases/download/latest/" + kArchive;
}

Status downloadFfmpeg() {
  std::vector<std::string> urls = {fixedFfmpegURL()};
  std::string second = latestFfmpegURL();
  // An empty answer (the API could not be read) or the same address again adds no second attempt.
  // When both attempts fail, both errors are logged and the last one is returned.
  if (!second.empty() && second != urls[0]) urls.push_back(second);
  std::string last;
  for (const std::string& u : urls) {
    Status st = downloadFfmpegFrom(u);
    if (st) return {};
    logln("ffmpeg download", u, st.error());
    last = st.error();
  }
  return fail("download do FFmpeg falhou (" + last + ")");
}

std::string latestFfmpegURL() {
  const recSettings& s = recSettingsNow();
  HttpClient cli = safeHTTP(std::chrono::seconds(15));
  auto doc = cli.getText(s.apiHost + "/repos/" + s.repo + "/releases/latest", 4 << 20);
  if (!doc) return "";
  return pickFfmpegAsset(doc->body, fixedFfmpegURL());
}

// Without a known length (total 0 or less) the percentage stays where it was. With total 200 and
// done 50 it becomes 50 * 100 / 200 = 25.
size_t progWriter::Write(std::string_view chunk) {
  done += static_cast<std::int64_t>(chunk.size());
  if (total > 0) {
    std::lock_guard l(recorder().recMu);
    recorder().recProg.Pct = static_cast<int>(done * 100 / total);
  }
  return chunk.size();
}

Status downloadFfmpegFrom(const std::string& url) {
  // The expected checksum comes first: without one nothing is downloaded.
  Result<std::string> want = officialChecksum(url);
  if (!want) return fail(want.error());
  const std::string part = fs::join(ffDir(), "download.zip.part");
  const std::string exePart = fs::join(ffDir(), "ffmpeg.exe.part");

  // Opened in the header callback, once the status is 200, so an error page is not saved as an
  // archive.
  std::optional<OutStream> out;
  progWriter prog;
  bool created = false;
  HttpClient cli = safeHTTP(std::chrono::minutes(20));
  auto head = cli.get(
      url,
      [&](const HttpHead& h) -> Status {
        if (h.status != 200) return fail("HTTP " + std::to_string(h.status));
        auto f = OutStream::create(part, 0666);
        if (!f) return fail(f.error());
        out.emplace(std::move(*f));
        created = true;
        prog.total = h.length;
        return {};
      },
      [&](std::string_view piece) -> Result<bool> {
        if (Status st = out->write(piece); !st) return fail(st.error());
        prog.Write(piece);
        return true;
      });
  // Closed before the file is hashed or removed: buffered data must be on disk for the hash, and
  // Windows may refuse to delete a file that is still open.
  Status closed = out ? out->close() : Status{};
  // From here on the partial archive goes, whatever the outcome.
  struct PartGone {
    const std::string& path;
    bool on;
    ~PartGone() {
      if (on) (void)fs::remove(path);
    }
  } gone{part, created};
  if (!head) return fail(head.error());
  if (!closed) return closed;

  Result<std::string> got = sha256File(part);
  // A file that cannot be hashed is refused like one that differs, and nothing is unpacked before
  // this test passes.
  if (!got || *got != *want) return fail("o pacote baixado não confere com o oficial — descartado por segurança");

  // The name is compared in lower case with its folder: "x/bin/FFmpeg.exe" matches, a bare
  // "ffmpeg.exe" does not.
  Result<zipPick> found = zipExtract(
      part, [](std::string_view name) { return asciiLower(name).ends_with("/bin/ffmpeg.exe"); }, exePart);
  if (!found) return fail(found.error());
  if (*found == zipPick::none) return fail("ffmpeg.exe não está no pacote");
  (void)fs::remove(ffExe());
  // The final name appears after a complete extraction, which matters because recPrepareRun takes
  // the mere existence of ffExe() as proof that ffmpeg is there.
  return fs::moveReplace(exePart, ffExe());
}

}  // namespace qm

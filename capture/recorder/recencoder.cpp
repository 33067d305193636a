/*
 * Builds ffmpeg's command lines and settles the recorder's decisions from plain values, without
 * starting a process or opening a file. A recEncoder links the steps: probeArgs tests one,
 * encoderJson and parseEncoder carry it through text, and recordArgs records with it. Both command
 * lines put the bitrate in through fillArgs. Name choice and the check for an existing file come
 * in as callbacks, so results depend on the arguments alone.
 */
#include "capture/recorder/recencoder.h"

#include <cstdio>

#include "common/json.h"
#include "common/utf.h"
#include "server/download.h"

namespace qm {

const std::vector<recEncoder>& recEncoders() {
  // The libx264 entry has no "{br}", so the computed bitrate does not affect it; -crf sets its
  // quality instead. The second value is the file extension, which also decides whether recordArgs
  // adds the mp4 flag.
  static const std::vector<recEncoder> list = {
      {"h264_amf", "mp4", "nv12", {"-quality", "speed", "-rc", "cbr", "-b:v", "{br}"}, "placa de vídeo AMD"},
      {"h264_nvenc", "mp4", "yuv420p", {"-preset", "p3", "-b:v", "{br}"}, "placa de vídeo NVIDIA"},
      {"h264_qsv", "mp4", "nv12", {"-preset", "veryfast", "-b:v", "{br}"}, "vídeo Intel"},
      {"h264_mf", "mp4", "nv12", {"-b:v", "{br}"}, "codificador do Windows"},
      {"libopenh264", "mp4", "yuv420p", {"-b:v", "{br}"}, "processador (OpenH264)"},
      {"libx264", "mp4", "yuv420p", {"-preset", "ultrafast", "-crf", "23"}, "processador (x264)"},
      {"libvpx", "webm", "yuv420p", {"-deadline", "realtime", "-cpu-used", "8", "-b:v", "{br}"}, "processador (VP8)"},
  };
  return list;
}

std::vector<std::string> fillArgs(const std::vector<std::string>& args, std::int64_t br) {
  const std::string mark = "{br}", value = std::to_string(br);
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& a : args) {
    std::string s;
    size_t from = 0;
    // from moves past each mark, so inserted text is never scanned again. With br 2000000, "{br}"
    // becomes "2000000"; an argument without a mark skips the loop and is copied whole by the
    // append after it.
    for (size_t at; (at = a.find(mark, from)) != std::string::npos; from = at + mark.size())
      s.append(a, from, at - from).append(value);
    s.append(a, from, std::string::npos);
    out.push_back(std::move(s));
  }
  return out;
}

std::string encoderJson(const recEncoder& e) {
  JsonOrdered o = JsonOrdered::object();
  o["name"] = e.Name;
  o["ext"] = e.Ext;
  o["pix"] = e.Pix;
  o["args"] = e.Args;
  o["desc"] = e.Desc;
  return jsonText(o);
}

std::optional<recEncoder> parseEncoder(std::string_view text) {
  std::optional<Json> v = jsonParse(text);
  if (!v || !v->is_object()) return std::nullopt;
  recEncoder e;
  e.Name = jsonString(*v, "name");
  // The name is the one field that must hold something, since it is what follows "-c:v"; the other
  // fields are taken as they were read.
  if (e.Name.empty()) return std::nullopt;
  e.Ext = jsonString(*v, "ext");
  e.Pix = jsonString(*v, "pix");
  e.Args = jsonStrings(*v, "args");
  e.Desc = jsonString(*v, "desc");
  return e;
}

std::vector<std::string> probeArgs(const recEncoder& e) {
  // ffmpeg applies options before -i to the input and later ones to the output, so the order
  // matters: here "-t 1" limits the output, and the encoder's own options must follow the input
  // too.
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=size=640x360:rate=30", "-t", "1", "-c:v", e.Name};
  for (std::string& s : fillArgs(e.Args, kProbeBitrate)) a.push_back(std::move(s));
  a.insert(a.end(), {"-pix_fmt", e.Pix, "-f", "null", "-"});
  return a;
}

std::int64_t recBitrate(int w, int h) {
  // The cast comes first so that the product is computed in 64 bits. 1920x1080 gives 6220800;
  // 640x360 gives 691200 and is raised to 1500000; 3840x2160 gives 24883200 and is cut to
  // 14000000.
  std::int64_t br = static_cast<std::int64_t>(w) * h * 30 / 10;
  if (br < kMinBitrate) return kMinBitrate;
  if (br > kMaxBitrate) return kMaxBitrate;
  return br;
}

std::vector<std::string> recordArgs(const recEncoder& e, int x, int y, int w, int h, const std::string& path) {
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-rtbufsize", "256M",
                                "-f", "gdigrab", "-framerate", "30", "-draw_mouse", "1",
                                "-offset_x", std::to_string(x), "-offset_y", std::to_string(y),
                                "-video_size", std::to_string(w) + "x" + std::to_string(h),
                                "-i", "desktop", "-c:v", e.Name};
  for (std::string& s : fillArgs(e.Args, recBitrate(w, h))) a.push_back(std::move(s));
  // At 30 frames per second, "-g 60" leaves at most two seconds between key frames, which bounds
  // how far a player must decode when seeking.
  a.insert(a.end(), {"-g", "60", "-pix_fmt", e.Pix});
  // Moves the mp4 index to the front of the file when it is finished, so playback can begin before
  // the whole file is read. The flag belongs to the mp4 writer and is left out for webm.
  if (e.Ext == "mp4") a.insert(a.end(), {"-movflags", "+faststart"});
  // "-y" keeps ffmpeg from asking before it overwrites an existing file. The output path has to
  // come after the options that apply to it.
  a.insert(a.end(), {"-y", path});
  return a;
}

std::string videoFileName(const LocalTime& t, int n, std::string_view ext) {
  char buf[96];
  // Only the last three digits of n are used: 7 gives "-007." and 1234 gives "-234.".
  std::snprintf(buf, sizeof buf, "assets/videos/%04d-%02d/gravacao-%04d%02d%02d-%02d%02d%02d-%03d.", t.year, t.month,
                t.year, t.month, t.day, t.hour, t.minute, t.second, n % 1000);
  return std::string(buf) + std::string(ext);
}

std::string freshVideoName(const LocalTime& t, std::string_view ext, const std::function<int()>& draw,
                           const std::function<bool(const std::string& rel)>& taken) {
  std::string rel;
  // The bound ends the search even if taken() keeps saying yes.
  for (int tries = 0; tries < 1000; ++tries) {
    rel = videoFileName(t, draw(), ext);
    if (!taken(rel)) break;
  }
  return rel;
}

printRec videoRecord(const videoFacts& v, std::string id) {
  printRec r;
  r.id = std::move(id);
  r.file = v.file;
  r.ts = v.startedMs;
  r.w = v.w;
  r.h = v.h;
  r.title = v.title;
  r.proc = v.program;
  r.mode = "video";
  r.dur = v.dur;
  r.size = v.size;
  r.shape = v.shape;
  return r;
}

recVerdict judgeRecording(std::optional<std::int64_t> size, bool stopRequested, double elapsed, bool encoderChosen) {
  recVerdict v;
  // An unrequested end before 3 seconds is a failure whatever the file's size: at 1.2 s even a
  // large file is dropped, and a chosen encoder is forgotten. With a requested stop at 1.2 s the
  // size alone decides and the encoder is kept.
  bool endedAtOnce = !stopRequested && elapsed < kOwnEndSecs;
  v.keep = size && *size >= kMinVideoBytes && !endedAtOnce;
  v.unprepare = !v.keep && endedAtOnce && encoderChosen;
  return v;
}

std::string recFailText(std::string_view stderrText) {
  std::string t = "A gravação não deu certo.";
  if (!stderrText.empty()) t += " " + std::string(cutUtf8(stderrText, 160));
  return t;
}

std::int64_t stopGraceMs(std::int64_t fileBytes) {
  if (fileBytes < 0) fileBytes = 0;
  // The division drops the remainder before scaling: 50 MiB holds two whole 20 MiB steps and gives
  // 17000 ms, while 19 MiB gives the base of 15000 ms.
  return kStopGraceBaseMs + (fileBytes / (20ll << 20)) * 1000;
}

std::string pickFfmpegAsset(std::string_view releaseJson, std::string_view fixedURL) {
  std::optional<Json> doc = jsonParse(releaseJson);
  if (!doc || !doc->is_object()) return "";
  const Json* assets = jsonFind(*doc, "assets");
  if (!assets || !assets->is_array()) return "";
  constexpr std::string_view kFolder = "releases/download/";
  std::string fixed = plainURL(fixedURL).value_or("");
  size_t at = fixed.find(kFolder);
  if (at == std::string::npos) return "";
  // A view into fixed, which must therefore outlive the loop. It ends with the slash of
  // "releases/download/", so a folder whose name merely begins the same way does not match.
  std::string_view folder = std::string_view(fixed).substr(0, at + kFolder.size());
  // The first asset whose name fits settles the answer: if its address is refused the result is
  // empty, and later assets are not tried.
  for (const Json& a : *assets) {
    if (!a.is_object()) continue;
    std::string name = asciiLower(jsonString(a, "name"));
    if (name.find("win64-lgpl") == std::string::npos || name.find("shared") != std::string::npos ||
        !name.ends_with(".zip"))
      continue;
    // The checksum list is read beside the archive: an address elsewhere
    // would pick both the program and its digest. The address is compared as
    // the client will request it; one whose path hides another folder behind
    // dot segments or encoded slashes is refused outright.
    std::optional<std::string> url = plainURL(jsonString(a, "browser_download_url"));
    if (!url || !std::string_view(*url).starts_with(folder)) return "";
    return *url;
  }
  return "";
}

std::string minSec(std::int64_t secs) {
  char buf[32];
  // Minutes are not split into hours: 75 gives "1:15" and 3600 gives "60:00".
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(secs / 60), static_cast<long long>(secs % 60));
  return buf;
}

}  // namespace qm

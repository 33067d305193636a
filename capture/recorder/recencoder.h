#pragma once
// The recorder's fixed rules: the encoder candidates and "encoder.json",
// ffmpeg's command lines, the bitrate, the video's name and record, the
// verdict on a finished recording and the time a stopped ffmpeg is given.
// Pure functions: the preparation and the recording call them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/print/printrec.h"
#include "common/clock.h"

namespace qm {

struct recEncoder {
  std::string Name;               // after "-c:v"
  std::string Ext;                // "mp4" or "webm"
  std::string Pix;                // after "-pix_fmt"
  std::vector<std::string> Args;  // "{br}" stands for the bitrate in bits per second
  std::string Desc;               // shown to the page
};

// The candidates in probe order, hardware first.
const std::vector<recEncoder>& recEncoders();

// args with every "{br}" replaced by br in decimal.
std::vector<std::string> fillArgs(const std::vector<std::string>& args, std::int64_t br);

// Compact JSON with the keys "name", "ext", "pix", "args", "desc" in that order.
std::string encoderJson(const recEncoder& e);
// The choice read back; nothing when the text is not JSON or its name is empty.
std::optional<recEncoder> parseEncoder(std::string_view text);

// The probe's arguments for one candidate (a second of a test pattern,
// encoded to nothing).
std::vector<std::string> probeArgs(const recEncoder& e);

inline constexpr std::int64_t kProbeBitrate = 2000000;
inline constexpr std::int64_t kMinBitrate = 1500000, kMaxBitrate = 14000000;
inline constexpr int kMinRecSide = 64;

// A side made even by clearing its lowest bit.
inline int evenSide(int v) { return v & ~1; }
// 0.1 bit per pixel per frame at 30 frames per second, within the bounds.
std::int64_t recBitrate(int w, int h);

// The recording's arguments: gdigrab of the rectangle into path (absolute).
std::vector<std::string> recordArgs(const recEncoder& e, int x, int y, int w, int h, const std::string& path);

// "assets/videos/YYYY-MM/gravacao-YYYYMMDD-HHMMSS-NNN.ext", relative to the
// notebook folder.
std::string videoFileName(const LocalTime& t, int n, std::string_view ext);

// A video name that no file holds yet: draws numbers until taken() says
// no (at most 1000 draws; the last one stands then).
std::string freshVideoName(const LocalTime& t, std::string_view ext, const std::function<int()>& draw,
                           const std::function<bool(const std::string& rel)>& taken);

struct videoFacts {
  std::string file;
  std::int64_t startedMs = 0;  // Unix ms at the start
  int w = 0, h = 0;
  std::string title, program, shape;
  double dur = 0;
  std::int64_t size = 0;
};
// The video's line of the print queue, with the given id.
printRec videoRecord(const videoFacts& v, std::string id);

inline constexpr std::int64_t kMinVideoBytes = 2000;
inline constexpr double kOwnEndSecs = 3.0;

struct recVerdict {
  bool keep = false;       // queue the video
  bool unprepare = false;  // forget the encoder: ffmpeg ended by itself at once
};
// size: the file's size, nothing when it is missing.
recVerdict judgeRecording(std::optional<std::int64_t> size, bool stopRequested, double elapsed, bool encoderChosen);

// The balloon after a failed recording: at most 160 bytes of ffmpeg's error
// text, never cutting a character.
std::string recFailText(std::string_view stderrText);

// How long a stopped ffmpeg may take before it is killed: 15 s, and 1 s more
// for every whole 20 MiB the video holds when the stop is asked (finishing a
// long mp4 moves all of it).
std::int64_t stopGraceMs(std::int64_t fileBytes);
inline constexpr std::int64_t kStopGraceBaseMs = 15000;
inline constexpr std::int64_t kStopGraceMaxMs = 60000;

// The asset address that a latest-release document gives: the first asset
// named "*win64-lgpl*.zip" without "shared", taken only when its address (as
// plainURL writes it, which refuses dot segments and encoded slashes) lies in
// the same release download folder as fixedURL; "" otherwise.
std::string pickFfmpegAsset(std::string_view releaseJson, std::string_view fixedURL);

// "%d:%02d" of whole seconds.
std::string minSec(std::int64_t secs);

}  // namespace qm

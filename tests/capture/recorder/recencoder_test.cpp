/*
 * Checks what surrounds an ffmpeg run without starting one: the list of encoders and their saved
 * JSON form, the command lines for probing and recording, and the name, record and verdict of the
 * finished video. An encoder's arguments carry a {br} mark that fillArgs replaces when a command
 * line is built, so one entry serves every picture size. The last part tests which asset of a
 * release document may be downloaded.
 */
#include "capture/recorder/recencoder.h"

#include <gtest/gtest.h>

#include "capture/print/printrec.h"

namespace qm {
namespace {

using Args = std::vector<std::string>;

TEST(RecEncoder, FillArgsReplacesEveryMarkAndKeepsTheInput) {
  // The mark is replaced wherever it stands, even twice in one argument: {br}{br} with 7 gives 77.
  // Text that only resembles it, such as {b r}, passes unchanged, and empty arguments keep their
  // place.
  struct Case {
    Args in;
    std::int64_t br;
    Args want;
  } cases[] = {
      {{"-b:v", "{br}"}, 2000000, {"-b:v", "2000000"}},
      {{"{br}{br}", "x{br}y", "{b r}", ""}, 7, {"77", "x7y", "{b r}", ""}},
      {{"-preset", "ultrafast"}, 1, {"-preset", "ultrafast"}},
      {{}, 5, {}},
  };
  for (const Case& c : cases) {
    // The argument list is a template used again for other bitrates, so filling it must work on a
    // copy.
    Args before = c.in;
    EXPECT_EQ(fillArgs(c.in, c.br), c.want);
    EXPECT_EQ(c.in, before);
  }
}

// The order is the preference: the AMD, NVIDIA and Intel hardware encoders come before the
// software ones, and libvpx is last. Other tests here pick encoders by position (0, 1, 5 and 6),
// so inserting or moving an entry changes what they check.
TEST(RecEncoder, CandidatesInProbeOrder) {
  std::vector<std::string> names;
  for (const recEncoder& e : recEncoders()) names.push_back(e.Name);
  EXPECT_EQ(names, (Args{"h264_amf", "h264_nvenc", "h264_qsv", "h264_mf", "libopenh264", "libx264", "libvpx"}));
  EXPECT_EQ(recEncoders().back().Ext, "webm");
  EXPECT_EQ(recEncoders()[5].Desc, "processador (x264)");
}

// The text is compared whole, so the key order matters. The saved form keeps {br} unfilled; a
// number stored there would fix the bitrate whatever the size of the next recording.
TEST(RecEncoder, EncoderJsonKeepsKeyOrderAndTheBitrateMark) {
  const recEncoder& amf = recEncoders()[0];
  EXPECT_EQ(encoderJson(amf),
            R"({"name":"h264_amf","ext":"mp4","pix":"nv12","args":["-quality","speed","-rc","cbr","-b:v","{br}"],)"
            R"("desc":"placa de vídeo AMD"})");
  auto back = parseEncoder(encoderJson(amf));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Args, amf.Args);
  EXPECT_EQ(back->Desc, amf.Desc);
}

// An empty result means there is no saved choice. That covers broken JSON, an empty file, a
// document that is not an object, and a missing or empty name.
TEST(RecEncoder, ParseEncoderIgnoresBadFiles) {
  EXPECT_FALSE(parseEncoder("not json"));
  EXPECT_FALSE(parseEncoder(R"({"name":"","ext":"mp4"})"));
  EXPECT_FALSE(parseEncoder(R"({"ext":"mp4"})"));
  EXPECT_FALSE(parseEncoder(R"(["libx264"])"));
  EXPECT_FALSE(parseEncoder(""));
  // Nothing else is examined: a name alone is a choice.
  auto only = parseEncoder(R"({"name":"libx264"})");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->Name, "libx264");
  EXPECT_TRUE(only->Args.empty());
}

TEST(RecEncoder, ProbeCommandLine) {
  // The probe encodes one second of a generated test picture and throws the output away, so it
  // touches neither the screen nor the disk. Its bitrate is always the fixed 2000000 seen here.
  EXPECT_EQ(probeArgs(recEncoders()[1]),
            (Args{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-t", "1",
                  "-c:v", "h264_nvenc", "-preset", "p3", "-b:v", "2000000", "-pix_fmt", "yuv420p", "-f", "null",
                  "-"}));
}

TEST(RecEncoder, BitrateBoundsAndEvenSides) {
  // The bitrate is three bits per pixel of area, held between 1500000 and 14000000: 1920 * 1080 *
  // 3 = 6220800, while 640 * 360 * 3 = 691200 is raised to the lower bound.
  struct Case {
    int w, h;
    std::int64_t br;
  } cases[] = {{1920, 1080, 6220800}, {640, 360, 1500000}, {3840, 2160, 14000000}, {0, 0, 1500000}};
  for (const Case& c : cases) EXPECT_EQ(recBitrate(c.w, c.h), c.br) << c.w << "x" << c.h;
  // Sides are rounded down to even numbers because yuv420p halves the colour planes both ways. The
  // minimum is compared after rounding, so 63 becomes 62 and is too small, while 65 becomes 64.
  EXPECT_EQ(evenSide(101), 100);
  EXPECT_EQ(evenSide(57), 56);
  EXPECT_EQ(evenSide(64), 64);
  EXPECT_LT(evenSide(63), kMinRecSide);
  EXPECT_EQ(evenSide(65), 64);
}

TEST(RecEncoder, RecordCommandLine) {
  // A negative offset is valid: that monitor lies left of the primary one. The grab options must
  // come before -i, since ffmpeg applies options to the file that follows them. The path with a
  // space is a single argument and carries no quotes at this stage.
  EXPECT_EQ(recordArgs(recEncoders()[5], -1920, 8, 100, 56, "C:\\n b\\v.mp4"),
            (Args{"-hide_banner", "-loglevel", "error", "-rtbufsize", "256M", "-f", "gdigrab", "-framerate", "30",
                  "-draw_mouse", "1", "-offset_x", "-1920", "-offset_y", "8", "-video_size", "100x56", "-i",
                  "desktop", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-g", "60", "-pix_fmt",
                  "yuv420p", "-movflags", "+faststart", "-y", "C:\\n b\\v.mp4"}));
  // webm has no faststart; the bitrate follows the area.
  Args vp8 = recordArgs(recEncoders()[6], 0, 0, 1920, 1080, "v.webm");
  // The last 12 arguments reach from the encoder's own options to the output name, enough to show
  // that -movflags is absent.
  Args tail(vp8.end() - 12, vp8.end());
  EXPECT_EQ(tail, (Args{"-deadline", "realtime", "-cpu-used", "8", "-b:v", "6220800", "-g", "60", "-pix_fmt",
                        "yuv420p", "-y", "v.webm"}));
}

TEST(RecEncoder, VideoNameAndRecord) {
  LocalTime t{2026, 3, 7, 9, 5, 1};
  // The draw is padded to three digits and the folder is named after year and month.
  EXPECT_EQ(videoFileName(t, 42, "mp4"), "assets/videos/2026-03/gravacao-20260307-090501-042.mp4");
  EXPECT_EQ(videoFileName(t, 0, "webm"), "assets/videos/2026-03/gravacao-20260307-090501-000.webm");
  videoFacts f{"assets/videos/2026-03/gravacao-20260307-090501-042.mp4", 1772874301000, 100, 56, "", "", "area",
               2.25, 4096};
  // Empty fields are still written, and the key order is part of the check. mode is the constant
  // "video"; the kind of area goes into shape.
  EXPECT_EQ(printRecJson(videoRecord(f, "vd1772874303000123")),
            R"({"id":"vd1772874303000123","file":"assets/videos/2026-03/gravacao-20260307-090501-042.mp4",)"
            R"("tag":"","label":"","group":"","ts":1772874301000,"w":100,"h":56,"title":"","proc":"",)"
            R"("mode":"video","dur":2.25,"size":4096,"shape":"area"})");
}

TEST(RecEncoder, FreshVideoNameDrawsAgainOverAnExistingFile) {
  LocalTime t{2026, 12, 17, 13, 0, 0};
  // Draws 5 and 5 are both refused because that file exists, 7 is free, and 9 is never drawn. A
  // repeated draw is simply asked about again, hence three questions.
  std::vector<int> draws = {5, 5, 7, 9};
  size_t next = 0;
  std::vector<std::string> asked;
  auto rel = freshVideoName(
      t, "mp4", [&] { return draws[next++]; },
      [&](const std::string& r) {
        asked.push_back(r);
        return r.ends_with("-005.mp4");
      });
  EXPECT_EQ(rel, "assets/videos/2026-12/gravacao-20261217-130000-007.mp4");
  EXPECT_EQ(asked.size(), 3u);
}

TEST(RecEncoder, FinishedVerdict) {
  // A file is kept if it has at least 2000 bytes and was either stopped by the user or ran for at
  // least 3 seconds. The encoder is forgotten only if one was chosen and the recording ended by
  // itself before 3 seconds, whatever the size.
  struct Case {
    std::optional<std::int64_t> size;
    bool stopped;
    double elapsed;
    bool chosen;
    bool keep, unprepare;
  } cases[] = {
      {std::nullopt, true, 10.0, true, false, false},  // no file
      {1999, true, 10.0, true, false, false},          // too small even when stopped: choice kept
      {2000, true, 10.0, true, true, false},
      {2000, true, 2.0, true, true, false},            // stopped early by the user is fine
      {2000, false, 2.99, true, false, true},          // ended by itself at once
      {2000, false, 3.0, true, true, false},           // ended by itself later: kept
      {2000, false, 2.99, false, false, false},        // no encoder to forget
      {std::nullopt, false, 0.5, true, false, true},
      {1999, false, 5.0, true, false, false},
  };
  for (const Case& c : cases) {
    recVerdict v = judgeRecording(c.size, c.stopped, c.elapsed, c.chosen);
    EXPECT_EQ(v.keep, c.keep) << c.size.value_or(-1) << " " << c.stopped << " " << c.elapsed;
    EXPECT_EQ(v.unprepare, c.unprepare) << c.size.value_or(-1) << " " << c.stopped << " " << c.elapsed;
  }
}

TEST(RecEncoder, FailureBalloonCutsAt160BytesOnACharacter) {
  EXPECT_EQ(recFailText(""), "A gravação não deu certo.");
  EXPECT_EQ(recFailText("x"), "A gravação não deu certo. x");
  std::string accents(100, 'a');
  for (int i = 0; i < 40; ++i) accents += "é";  // 2 bytes each; byte 160 splits one
  // 159 letters and a two-byte character make 161 bytes. Cutting at 160 would leave half a
  // character, so the whole character goes and 159 bytes remain.
  std::string cut = recFailText(std::string(159, 'a') + "é");
  EXPECT_EQ(cut, "A gravação não deu certo. " + std::string(159, 'a'));
  // Here 100 letters and 30 two-byte characters end exactly at 160, so the full length is used.
  EXPECT_EQ(recFailText(accents).size(), std::string("A gravação não deu certo. ").size() + 160);
}

TEST(RecEncoder, StopGraceGrowsWithWhole20MiB) {
  // The base is 15 seconds, plus one for each whole 20 MiB: 363 / 20 gives 18, so 33000 ms. One
  // byte short of 20 MiB adds nothing, and a negative size does not shorten the base.
  struct Case {
    std::int64_t bytes, ms;
  } cases[] = {{0, 15000},
               {(20ll << 20) - 1, 15000},
               {20ll << 20, 16000},
               {363ll << 20, 33000},
               {6300ll * 1000 * 1000, 15000 + (6300ll * 1000 * 1000 / (20ll << 20)) * 1000},
               {-5, 15000}};
  for (const Case& c : cases) EXPECT_EQ(stopGraceMs(c.bytes), c.ms) << c.bytes;
}

TEST(RecEncoder, MinutesAndSeconds) {
  EXPECT_EQ(minSec(0), "0:00");
  EXPECT_EQ(minSec(65), "1:05");
  EXPECT_EQ(minSec(607), "10:07");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The part up to releases/download/ is the folder that a chosen asset's address has to stay in.
constexpr const char* kFixed = "https://rel.test/o/r/releases/download/latest/ffmpeg-master-latest-win64-lgpl.zip";

// The name is matched without regard to case and the first match wins, so one.zip is taken and
// two.zip is not. The gpl, shared and tar.xz builds are passed over. An empty result means there
// is no second address to try.
TEST(RecLatestRelease, AssetChoice) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"({"assets":[{"name":"ffmpeg-N-1-win64-gpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/a/gpl.zip"},
                     {"name":"ffmpeg-N-1-WIN64-LGPL-shared.zip","browser_download_url":"https://rel.test/o/r/releases/download/a/s.zip"},
                     {"name":"ffmpeg-N-1-win64-lgpl.tar.xz","browser_download_url":"https://rel.test/o/r/releases/download/a/t.xz"},
                     {"name":"ffmpeg-N-1-Win64-LGPL.ZIP","browser_download_url":"https://rel.test/o/r/releases/download/a/one.zip"},
                     {"name":"ffmpeg-N-2-win64-lgpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/a/two.zip"}]})",
       "https://rel.test/o/r/releases/download/a/one.zip"},
      {R"({"assets":[]})", ""},
      {R"({"assets":"x"})", ""},
      {"not json", ""},
      {R"({"message":"Not Found"})", ""},
      // An address outside the fixed address's download folder is refused:
      // its checksum list would come from the same place as the program.
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"https://evil.test/o/r/releases/download/a/x.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"https://rel.test/other/r/releases/download/a/x.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"http://rel.test/o/r/releases/download/a/x.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-master-latest-win64-lgpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/latest/ffmpeg-master-latest-win64-lgpl.zip"}]})",
       kFixed},
      // The text begins with the folder, the request would not: dot segments
      // (plain or encoded) and encoded slashes are refused; the address is
      // compared as the client writes it.
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/../../../../other/r/releases/download/a/x.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/%2e%2E/%2E./x/r/releases/download/a/x.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/a%2F..%2f..%2Fx.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/a/..\\..\\x.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"https://rel.test/o/r/releases/download/./a/x.zip"}]})", ""},
      {R"({"assets":[{"name":"ffmpeg-win64-lgpl.zip","browser_download_url":"HTTPS://Rel.Test:443/o/r/releases/download/a/x.zip#y"}]})",
       "https://rel.test/o/r/releases/download/a/x.zip"},
  };
  // The result is the normalised address, not the document's text: the last row loses its
  // capitals, the default port 443 and the fragment.
  for (const Case& c : cases) EXPECT_EQ(pickFfmpegAsset(c.doc, kFixed), c.want) << c.doc;
}

}  // namespace
}  // namespace qm

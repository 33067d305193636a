/*
 * Encodes a captured image once, then looks for a free name for it: the path is built from the
 * time and a number, the folder is made, and creation is tried until a name turns out not to be
 * taken. Encoding comes before any disk access, so an image that cannot be encoded leaves no
 * folder behind. The form without a root only supplies the running notebook folder.
 */
#include "capture/print/printpng.h"

#include <cstdio>

#include "capture/png/pngenc.h"
#include "capture/print/printrec.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"

namespace qm {

namespace {

// Random draws before the numbers are tried in order: with 1000 names per
// second a clash is rare, and a full second is rarer still.
constexpr int kRandomDraws = 64;

std::string nativePath(const std::string& root, const std::string& rel) {
  std::string out = root;
  std::string tail = rel;
  if (fs::separator() != '/')
    for (char& c : tail)
      if (c == '/') c = fs::separator();
  return fs::join(out, tail);
}

}  // namespace

std::string printRelPath(const LocalTime& t, int n) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "assets/prints/%04d-%02d/print-%04d%02d%02d-%02d%02d%02d-%03d.png", t.year, t.month,
                t.year, t.month, t.day, t.hour, t.minute, t.second, n);
  return buf;
}

Result<printFile> writePrintPNG(const capImg& img, const LocalTime& t, const std::string& root) {
  auto png = encodePrintPNG(img.Pix, img.W, img.H);
  if (!png) {
    logln("png:", png.error());
    return fail(png.error());
  }
  // The number does not affect the folder, so 0 serves here.
  std::string dir = fs::dirName(nativePath(root, printRelPath(t, 0)));
  if (Status d = fs::makeDirs(dir); !d) {
    logln("print save:", d.error());
    return fail(d.error());
  }
  for (int attempt = 0; attempt < kRandomDraws + 1000; ++attempt) {
    // Attempts 0 to 63 draw at random; attempt 64 tries number 0 and attempt 1063 tries 999, so
    // the whole second is covered before giving up.
    int n = attempt < kRandomDraws ? random1000() : attempt - kRandomDraws;
    printFile f{printRelPath(t, n), ""};
    f.full = nativePath(root, f.rel);
    auto made = fs::createNew(f.full, *png, 0644);
    if (!made) {
      logln("print save:", made.error());
      return fail(made.error());
    }
    // False without an error means the name was taken, so the loop goes on.
    if (*made) return f;
  }
  std::string err = "todos os nomes de print deste segundo já existem";
  logln("print save:", err);
  return fail(err);
}

Result<printFile> writePrintPNG(const capImg& img, const LocalTime& t) {
  return writePrintPNG(img, t, app().programDir);
}

}  // namespace qm

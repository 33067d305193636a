#pragma once
// Print image files: "assets/prints/<YYYY-MM>/print-<YYYYMMDD-HHMMSS>-<nnn>.png"
// under the notebook folder, written once and never over another print.
#include <string>

#include "capture/png/capimg.h"
#include "common/clock.h"
#include "common/result.h"

namespace qm {

struct printFile {
  std::string rel;   // relative to the notebook folder, "/" separators
  std::string full;  // the file on disk, with the platform's separators
};

// The relative path of a print taken at t with the number n (0 to 999).
std::string printRelPath(const LocalTime& t, int n);

// Encodes img (PNG, RGB, fastest level) and writes it under root (the
// notebook folder) with the name of time t and a random number. The file is
// created only where no file of that name exists: a taken name draws another
// number, so saves of the same second never overwrite each other. A failed
// write leaves no partial file. Failures are logged here ("png:" when
// encoding failed, "print save:" when the folder or file could not be written)
// and returned.
Result<printFile> writePrintPNG(const capImg& img, const LocalTime& t, const std::string& root);
// The same under the running notebook folder (programDir).
Result<printFile> writePrintPNG(const capImg& img, const LocalTime& t);

}  // namespace qm

#pragma once
// Opening things for the user: an address or a folder with its default
// handler, and a program started on its own. The file API's "/api/open" and
// "/api/reveal" go through it; tests put a recorder in its place.
#include <string>
#include <vector>

#include "common/result.h"

namespace qm {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The user's default handler for target (an address or a folder).
  virtual void shellOpen(const std::string& target) = 0;
  // Starts exe with args, visible, without waiting for it.
  virtual Status start(const std::string& exe, const std::vector<std::string>& args) = 0;
  // Opens the folder of path in Explorer with the file selected, through the
  // shell's own call: the path never becomes part of a command line.
  virtual Status selectInFolder(const std::string& path) = 0;
};

// The platform's launcher (ShellExecute and CreateProcess on Windows).
Launcher& systemLauncher();

}  // namespace qm

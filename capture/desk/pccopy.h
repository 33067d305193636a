#pragma once
// The PC copy folder: every new print or video can also be copied into a
// folder of the user's choice ("copyDir" of the print configuration).
#include <string>

#include "common/result.h"

namespace qm {

// Starts the copy of file into dir on a background task of its own and
// returns at once. Failures are logged ("cópia no PC:"), never reported.
void copyToPC(const std::string& file, const std::string& dir);

// The copy itself, on the calling thread: creates dir with its parents, then
// copies file to dir joined with file's own name, replacing a file of that
// name. A source that cannot be opened (gone meanwhile) is skipped silently;
// any other failure is logged with "cópia no PC:" and leaves no partial
// target. The result says whether the copy was made.
bool copyFileInto(const std::string& file, const std::string& dir);

}  // namespace qm

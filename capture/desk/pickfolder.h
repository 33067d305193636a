#pragma once
// The folder dialog behind "/api/pickfolder": the user chooses the PC folder
// that receives copies of new prints and videos.
#include <string>

namespace qm {

// Opens the modal folder dialog (owned by the main window, on a thread of its
// own with a single-threaded COM apartment) and waits for it to close. The
// chosen folder's full path, or "" when cancelled or not a file-system folder.
std::string pickFolder(const std::string& title);

}  // namespace qm

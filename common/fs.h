#pragma once
// File operations portable code needs, on UTF-8 paths with the platform's
// separator. Implemented with Win32 calls on Windows and POSIX calls natively.
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::fs {

char separator();
// a + separator + b; no separator is added when a is empty or already ends in one.
std::string join(std::string_view a, std::string_view b);
// The last element of a path (after the last '/' or '\\').
std::string baseName(std::string_view path);
// Everything before the last separator.
std::string dirName(std::string_view path);

bool exists(const std::string& path);
bool isDir(const std::string& path);
// Creates the folder and its missing parents (mode 0755).
Status makeDirs(const std::string& path);
Result<std::string> readFile(const std::string& path);
// Writes the whole file in place, creating or truncating it.
Status writeFile(const std::string& path, std::string_view data, unsigned mode = 0644);
// Moves from over to, replacing an existing target.
Status moveReplace(const std::string& from, const std::string& to);
Status remove(const std::string& path);

// Appends data at the end of path, creating it when missing.
Status appendFile(const std::string& path, std::string_view data, unsigned mode = 0644);

// Writes a file the page or another writer may read at any moment: data goes
// to path + ".tmp-ov", is flushed, and replaces path in one step. On failure
// the temporary file is removed and the old file stays as it was.
Status writeAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

}  // namespace qm::fs

#pragma once
// File operations portable code needs, on UTF-8 paths with the platform's
// separator. Implemented with Win32 calls on Windows and POSIX calls natively.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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
// Creates path only when nothing of that name exists (never replacing a file
// another writer made a moment ago), writes data and closes it. false: the
// name is taken. On a failed write the partial file is removed.
Result<bool> createNew(const std::string& path, std::string_view data, unsigned mode = 0644);
// Moves from over to, replacing an existing target.
Status moveReplace(const std::string& from, const std::string& to);
Status remove(const std::string& path);

// --- notebook files (static serving and the file API) ----------------------

struct FileInfo {
  bool dir = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds
};
// What the file system reports for path.
Result<FileInfo> stat(const std::string& path);

struct DirEntry {
  std::string name;
  bool dir = false;          // a folder, or a link or junction to one
  bool link = false;         // a symbolic link or junction (walks never enter one)
  std::uint64_t size = 0;    // 0 when the entry's information cannot be read
  std::int64_t mtimeMs = 0;  // Unix milliseconds; 0 when it cannot be read
};
// The entries of a folder, without "." and "..", in no particular order.
Result<std::vector<DirEntry>> listDir(const std::string& path);

// Why a file could not be opened: "nothing there" and "a folder" are told
// apart from every other failure.
enum class OpenFail { notFound, isDir, other };
struct FileError {
  OpenFail kind = OpenFail::other;
  std::string text;
};

// A file opened for reading that never stands in anyone's way: on Windows it
// shares reading, writing and deleting, so the file API can replace it while
// it is being served (the open handle keeps reading the old content).
class InFile {
 public:
  static std::expected<InFile, FileError> open(const std::string& path);
  InFile() = default;
  InFile(InFile&& o) noexcept;
  InFile& operator=(InFile&& o) noexcept;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();

  const FileInfo& info() const { return info_; }
  // Up to n bytes from offset; 0 at the end of the file.
  Result<size_t> readAt(std::uint64_t offset, char* buf, size_t n) const;
  Result<std::string> readAll() const;

 private:
  void close();
  std::intptr_t h_ = -1;
  FileInfo info_;
};

// Creates or truncates path (mode applies where the platform has modes),
// writes data, flushes it to disk and closes it. A failure of any step, the
// flush and the close included, is an error; the file is then left as it is.
Status writeFileDurable(const std::string& path, std::string_view data, unsigned mode = 0666);
// Appends data at the end of path, creating it when missing.
Status appendFile(const std::string& path, std::string_view data, unsigned mode = 0644);
// Moves from over to in one step, replacing it and writing the move through
// to disk. A target that another program holds open without delete sharing is
// retried for about half a second before the error is returned.
Status replaceFile(const std::string& from, const std::string& to);
// Removes one file or one empty folder.
Status removeEntry(const std::string& path);

// Writes a file the page or another writer may read at any moment: data goes
// to path + ".tmp-ov", is flushed, and replaces path in one step. On failure
// the temporary file is removed and the old file stays as it was.
Status writeAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

}  // namespace qm::fs

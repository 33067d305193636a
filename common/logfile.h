#pragma once
// The open log file. On Windows it is opened with read and write sharing but
// without delete sharing, so a second start cannot move it aside.
#include <memory>
#include <string>

namespace qm {

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Creates or truncates the file; null when it cannot be opened.
  static std::unique_ptr<LogFile> create(const std::string& path);
  // One write of the whole line; errors are ignored.
  virtual void write(const std::string& line) = 0;
};

}  // namespace qm

/*
 * Log file that is emptied at creation and then written line by line, straight to the handle with
 * no buffer of its own.
 */
#include <windows.h>

#include "common/logfile.h"
#include "common/utf.h"
#include "common/win/handle.h"

namespace qm {

namespace {
class WinLogFile final : public LogFile {
 public:
  explicit WinLogFile(HANDLE h) : h_(h) {}
  void write(const std::string& line) override {
    DWORD done = 0;
    // The line goes out as given, with no line break added, and a failed write is not reported to
    // the caller.
    WriteFile(h_.get(), line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
  }

 private:
  AutoHandle h_;
};
}  // namespace

std::unique_ptr<LogFile> LogFile::create(const std::string& path) {
  // No FILE_SHARE_DELETE: while this run writes the log, nobody renames it.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Null tells the caller that the log could not be opened.
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WinLogFile>(h);
}

}  // namespace qm

/*
 * Truncates the file at a path and appends lines to it, one write call per line, closing the
 * descriptor when the object goes.
 */
#include <fcntl.h>
#include <unistd.h>

#include "common/logfile.h"

namespace qm {

namespace {
class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }
  // The bytes go out exactly as given; no line end is added here.
  void write(const std::string& line) override {
    ssize_t r = ::write(fd_, line.data(), line.size());
    (void)r;
  }

 private:
  int fd_;
};
}  // namespace

std::unique_ptr<LogFile> LogFile::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixLogFile>(fd);
}

}  // namespace qm

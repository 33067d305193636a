#pragma once
// A print-configuration file writer that stalls inside its write, as one held
// up by an antivirus does: it waits until released (or its cap has passed),
// then writes for real. While it is installed, inside() tells that a write is
// provably still in progress.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "capture/print/printconfig.h"
#include "common/fs.h"

namespace qm::test {

class StalledCfgWrite {
 public:
  explicit StalledCfgWrite(std::chrono::milliseconds cap) : cap_(cap) {
    setPrintCfgWriter([this](const std::string& path, const std::string& text) -> Status {
      {
        std::unique_lock lk(mu_);
        ++entered_;
        inside_ = true;
        cv_.notify_all();
        cv_.wait_for(lk, cap_, [this] { return released_; });
        inside_ = false;
      }
      return fs::writeAtomic(path, text, 0644);
    });
  }
  ~StalledCfgWrite() {
    release();
    setPrintCfgWriter(nullptr);  // waits for a write still under way
  }
  StalledCfgWrite(const StalledCfgWrite&) = delete;
  StalledCfgWrite& operator=(const StalledCfgWrite&) = delete;

  // Waits until n writes have entered.
  bool entered(int n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return entered_ >= n; });
  }
  int writes() {
    std::lock_guard lk(mu_);
    return entered_;
  }
  bool inside() {
    std::lock_guard lk(mu_);
    return inside_;
  }
  // Lets the stalled write (and every later one) go on.
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::chrono::milliseconds cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool inside_ = false, released_ = false;
};

}  // namespace qm::test

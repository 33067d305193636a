#pragma once
// Print-configuration file accesses that stall, as ones held up by an
// antivirus do: a write waits until released (or its cap has passed), then
// writes for real; the load's first read reads for real, then waits the same
// way before it hands over what it read. While one is installed, inside()
// tells that an access is provably still in progress.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "capture/print/printconfig.h"
#include "common/fs.h"

namespace qm::test {

// Where a stalled access waits.
class StallGate {
 public:
  explicit StallGate(std::chrono::milliseconds cap) : cap_(cap) {}
  StallGate(const StallGate&) = delete;
  StallGate& operator=(const StallGate&) = delete;

  // Waits until n accesses have entered.
  bool entered(int n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return entered_ >= n; });
  }
  int count() {
    std::lock_guard lk(mu_);
    return entered_;
  }
  bool inside() {
    std::lock_guard lk(mu_);
    return inside_;
  }
  // Lets the stalled access (and every later one) go on.
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 protected:
  // Counts the access; the first (only) or every one waits at the gate.
  void pass(bool onlyFirst) {
    std::unique_lock lk(mu_);
    ++entered_;
    if (onlyFirst && entered_ > 1) return;
    inside_ = true;
    cv_.notify_all();
    cv_.wait_for(lk, cap_, [this] { return released_; });
    inside_ = false;
  }

 private:
  std::chrono::milliseconds cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool inside_ = false, released_ = false;
};

class StalledCfgWrite : public StallGate {
 public:
  explicit StalledCfgWrite(std::chrono::milliseconds cap) : StallGate(cap) {
    setPrintCfgWriter([this](const std::string& path, const std::string& text) -> Status {
      pass(false);
      return fs::writeAtomic(path, text, 0644);
    });
  }
  ~StalledCfgWrite() {
    release();
    setPrintCfgWriter(nullptr);  // waits for a write still under way
  }
  int writes() { return count(); }
};

// Only the load's first read stalls; later reads go straight through.
class StalledCfgRead : public StallGate {
 public:
  explicit StalledCfgRead(std::chrono::milliseconds cap) : StallGate(cap) {
    setPrintCfgLoadReader([this](const std::string& path) {
      auto text = fs::readFile(path);
      pass(true);
      return text;
    });
  }
  // The load that uses it must have returned first.
  ~StalledCfgRead() {
    release();
    setPrintCfgLoadReader(nullptr);
  }
  int reads() { return count(); }
};

}  // namespace qm::test

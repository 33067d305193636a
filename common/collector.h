#pragma once
// What a child writes to stderr, read by a task of its own. Shared between
// the task and the process object, so either may end first.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace qm {

class StreamCollector {
 public:
  // Only the last kKeep bytes are kept: an hour of a chatty child's output
  // must not grow without bound, and its final words are what explain an end.
  static constexpr size_t kKeep = 64 * 1024;

  void add(std::string_view chunk) {
    std::lock_guard lock(mu_);
    text_.append(chunk);
    if (text_.size() > 2 * kKeep) text_.erase(0, text_.size() - kKeep);
  }
  void finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  // Once the child has ended: waits up to d for the stream's end (a
  // grandchild may hold it open). Only the first call waits.
  template <class Duration>
  void settle(Duration d) {
    std::unique_lock lock(mu_);
    if (settled_) return;
    cv_.wait_for(lock, d, [&] { return done_; });
    settled_ = true;
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_.size() > kKeep ? text_.substr(text_.size() - kKeep) : text_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool done_ = false;
  bool settled_ = false;
};

}  // namespace qm

#pragma once
// Records the names published on the program's event hub while it lives.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/events.h"

namespace qm::test {

class EventRecorder {
 public:
  EventRecorder() : sub_(events().subscribe(1024)) {}
  ~EventRecorder() { events().unsubscribe(sub_); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // Every name published since the recorder began (or since clear()).
  std::vector<std::string> names() const {
    std::lock_guard l(sub_->mu);
    return {sub_->queue.begin(), sub_->queue.end()};
  }
  void clear() {
    std::lock_guard l(sub_->mu);
    sub_->queue.clear();
  }

 private:
  std::shared_ptr<EventHub::Subscriber> sub_;
};

}  // namespace qm::test

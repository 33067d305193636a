#pragma once
// A task of its own whose result is handed over through a one-slot queue.
// The task owns its share of everything it touches, so it may outlive a
// caller that gave up waiting; whatever escapes it is logged ("voz: pane")
// and handed over as onPanic instead of ending the program.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "common/thread.h"
#include "dictation/vozlog.h"

namespace qm {

template <class T>
std::future<T> vozTask(std::function<T()> body, T onPanic) {
  auto slot = std::make_shared<std::promise<T>>();
  std::future<T> f = slot->get_future();
  startDetached([slot, body = std::move(body), onPanic = std::move(onPanic)]() mutable {
    try {
      slot->set_value(body());
    } catch (const std::exception& e) {
      vozLog("voz: pane", e.what());
      try { slot->set_value(std::move(onPanic)); } catch (...) {}
    } catch (...) {
      vozLog("voz: pane", "desconhecida");
      try { slot->set_value(std::move(onPanic)); } catch (...) {}
    }
  });
  return f;
}

}  // namespace qm

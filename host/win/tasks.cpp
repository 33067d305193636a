#include "host/win/tasks.h"

#include <exception>

#include "common/log.h"
#include "common/thread.h"

namespace qm {

// Through startDetached, never std::thread(...).detach(): the shortcuts' and
// the recorder's tasks may end at once, and a task that had ended before its
// thread was detached could cost the next one started its function. The
// browser's preparation, started right after them, then never ran and the
// window waited forever.
void startTask(void (*fn)(), const char* name, void (*onFailure)()) {
  startDetached([fn, name, onFailure] {
    bool failed = true;
    try {
      fn();
      failed = false;
    } catch (const std::exception& e) {
      logln(name, e.what());
    } catch (...) {
      logln(name, "falha inesperada");
    }
    if (!failed || !onFailure) return;
    try {
      onFailure();
    } catch (...) {
      logln(name, "falha inesperada");
    }
  });
}

}  // namespace qm

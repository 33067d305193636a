/*
 * Serves two page requests that look up a window by its mark and then raise or pin it. Both refuse
 * a mark of the wrong length with 400, poll through the installed WindowOps and answer ok when a
 * window was found. Raising is posted as a message, while pinning is called directly on the
 * request's thread.
 */
#include "host/windowroutes.h"

#include <mutex>
#include <thread>

#include "common/messages.h"

namespace qm {

namespace {

std::mutex opsMu;
WindowOps ops;  // guarded by opsMu

WindowOps currentOps() {
  // The pointers are copied out, so the lock is not held during a search that may sleep for two
  // seconds.
  std::lock_guard l(opsMu);
  return ops;
}

struct MarkBody {
  std::string mark;
  bool on = false;
};

// The body up to its limit; a body cut there no longer decodes and leaves
// the mark empty.
MarkBody readBody(Call& c) {
  Json obj = jsonObjectLenient(c.body(kWindowBodyLimit));
  return MarkBody{jsonString(obj, "Mark"), jsonBool(obj, "On")};
}

}  // namespace

void setWindowOps(WindowOps o) {
  std::lock_guard l(opsMu);
  ops = o;
}

bool validMark(std::string_view mark) { return mark.size() >= 6 && mark.size() <= 40; }

std::uintptr_t searchWindow(const std::string& mark) {
  WindowOps o = currentOps();
  // With no operations installed the search answers 0 at once instead of polling.
  if (!o.findOnce) return 0;
  for (int i = 0; i < kSearchTries; ++i) {
    if (std::uintptr_t w = o.findOnce(mark)) return w;
    std::this_thread::sleep_for(kSearchPause);
  }
  return 0;
}

void handleWindowFront(Call& c) {
  MarkBody b = readBody(c);
  if (!validMark(b.mark)) return errorOut(c.res, 400, "marca inválida");
  std::uintptr_t w = searchWindow(b.mark);
  if (w) postMain(msgFrontWindow, w, 0);
  jsonOut(c.res, Json{{"ok", w != 0}});
}

void handleWindowTopmost(Call& c) {
  MarkBody b = readBody(c);
  if (!validMark(b.mark)) return errorOut(c.res, 400, "marca inválida");
  std::uintptr_t w = searchWindow(b.mark);
  if (w) {
    if (WindowOps o = currentOps(); o.setTopmost) o.setTopmost(w, b.on);
  }
  // ok reports the search alone, not whether the pinning took effect.
  jsonOut(c.res, Json{{"ok", w != 0}});
}

}  // namespace qm

#include "common/messages.h"

#include <atomic>

namespace qm {

namespace {
std::atomic<PostFn> poster{nullptr};
}

void setMainPoster(PostFn fn) { poster.store(fn); }

bool postMain(unsigned msg, std::uintptr_t w, std::intptr_t l) {
  PostFn fn = poster.load();
  return fn ? fn(msg, w, l) : false;
}

}  // namespace qm

/*
 * Forwards a message to the installed post hook, or answers false without one.
 */
#include "common/messages.h"

#include "common/hooks.h"

namespace qm {

bool postMain(unsigned msg, std::uintptr_t w, std::intptr_t l) {
  PostFn fn = commonHooks().postMain;
  return fn ? fn(msg, w, l) : false;
}

}  // namespace qm

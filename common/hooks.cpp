/*
 * Holds the one CommonHooks record, whose pointers start out null.
 */
#include "common/hooks.h"

namespace qm {

CommonHooks& commonHooks() {
  static CommonHooks h;
  return h;
}

}  // namespace qm

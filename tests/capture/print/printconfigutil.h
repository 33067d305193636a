#pragma once
// Print settings for tests: the defaults with a JSON text read over them, as
// the program reads data/print-config.json.
#include <string_view>

#include "capture/print/printconfig.h"

namespace qm::test {

inline printConfig withJson(std::string_view text) {
  printConfig c = printConfigDefaults();
  decodePrintConfig(text, c);
  return c;
}

}  // namespace qm::test

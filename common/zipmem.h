#pragma once
// Reading one entry of a zip archive held in memory (minizip underneath).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

// The content of the first entry whose name pick accepts; nullopt when no
// entry does. A damaged archive or entry is an error ("pacote zip
// corrompido ...").
Result<std::optional<std::string>> zipFind(std::string_view archive,
                                           const std::function<bool(std::string_view name)>& pick);

}  // namespace qm

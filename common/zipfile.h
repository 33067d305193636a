#pragma once
// Reading one entry of a zip archive on disk, piece by piece (minizip over
// our own file reading, so wide paths work and the archive is never held in
// memory whole).
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

enum class zipPick { found, none };

// Copies the first entry whose name pick accepts, in archive order, into
// dest (created or truncated, mode 0666). none: no entry was accepted and
// dest was not made. An archive that cannot be read is an error ("pacote zip
// corrompido ..."); a failed copy removes dest.
Result<zipPick> zipExtract(const std::string& archive, const std::function<bool(std::string_view name)>& pick,
                           const std::string& dest);

}  // namespace qm

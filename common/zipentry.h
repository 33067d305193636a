#pragma once
// What both zip readers share: minizip over a source of our own, the walk to
// the first entry a name test accepts, and the check of that entry's CRC.
#include <unzip.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

// "pacote zip corrompido (código N)"
std::string zipDamaged(int code);

// Opens the archive through funcs and hands the first entry whose name pick
// accepts, opened, to read; a CRC mismatch found when the entry is closed
// fails an otherwise good read. false: no entry was accepted.
Result<bool> zipReadEntry(zlib_filefunc64_def& funcs, const std::function<bool(std::string_view name)>& pick,
                          const std::function<Status(unzFile)>& read);

}  // namespace qm

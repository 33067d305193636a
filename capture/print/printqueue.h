#pragma once
// The print queue "data/prints-fila.jsonl": one printRec per line, appended
// by the savers, read and acknowledged by the page. printsQueueMu guards every
// access to the file; it is never held together with printCfgMu.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/print/printrec.h"
#include "common/json.h"
#include "common/printlocks.h"
#include "common/result.h"

namespace qm {

// programDir + "/data/prints-fila.jsonl".
std::string queuePath();

// Appends the record (creating the data folder and the file when missing),
// makes its tag the newest recent tag, and announces "print". A record that
// cannot be written is logged, never dropped silently.
Status queuePrint(const printRec& rec);

// The queue's valid lines in file order: lines trimmed, empty lines and lines
// that are not JSON (nested too deep included) left out. Objects keep their stored key order.
std::vector<JsonOrdered> pendingRecords(std::string_view text);
// The queue without the records whose "id" is in ids: every other non-empty
// line kept as trimmed, each followed by a line feed; empty when none is left.
std::string queueWithout(std::string_view text, const std::set<std::string>& ids);

// Reads the queue under its lock; a missing or unreadable file is empty.
std::vector<JsonOrdered> readPending();
// Removes the acknowledged records under the lock: the rest is written
// through a temporary name and replaced at once, or the file is deleted when
// nothing is left. On failure the old file stays and the error is returned.
Status ackPrints(const std::set<std::string>& ids);

}  // namespace qm

#pragma once
// The start's background tasks (satellites, shortcuts, the recorder's and the
// browser's preparation), each on a thread of its own that nobody waits for.

namespace qm {

// Runs fn on a new thread; an exception that leaves fn is logged after name,
// and then onFailure runs (when given) on that thread: a task whose failure
// has a road of its own takes it there. Throws std::system_error, as
// std::thread does, when no thread can be had.
void startTask(void (*fn)(), const char* name, void (*onFailure)() = nullptr);

}  // namespace qm

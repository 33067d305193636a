#pragma once
// The background tasks of print saves. Every save runs on a thread of its
// own, so that several run at once and none waits behind another; threads
// that finish park for the next save instead of ending, since starting a
// thread costs several milliseconds under Wine, on the hotkey's path.
#include <functional>

namespace qm {

// Threads kept parked for the next saves.
inline constexpr int kParkedSaveThreads = 2;

// Runs job on a parked thread, or on a new one when none is parked. A job
// that throws is logged. Should no thread start, the job runs here, so that
// the print is not lost. Any thread.
void runSaveTask(std::move_only_function<void()> job);
// Threads parked now, waiting for a save.
int parkedSaveThreads();

}  // namespace qm

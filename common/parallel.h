#pragma once
// Work spread over the cores: a few process-wide worker threads, started on
// first use and kept, so a job does not pay for starting threads (under Wine
// starting and joining seven threads costs about 25 ms, more than the work).
#include <cstddef>
#include <functional>

namespace qm {

// Runs fn(0) .. fn(count - 1), each exactly once, on the calling thread and
// up to maxThreads - 1 workers, and returns when all have returned. One job
// runs on the workers at a time: a call made while another is running (from
// another thread, or from inside fn) does its whole job on its own thread.
// fn must not throw.
void parallelFor(size_t count, size_t maxThreads, const std::function<void(size_t)>& fn);

}  // namespace qm

#pragma once
// The worker dictation session, as far as the worker pool needs it.

namespace qm {

// Whether the session has a segment queued or being transcribed. No session
// runs yet, so nothing is ever busy.
bool vozBusy();

}  // namespace qm

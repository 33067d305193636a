#pragma once
// Start at login: the value "Quillmark" under the current user's Run key.

namespace qm {

// Whether the start-at-login value exists (its data is not compared).
bool autostartOn();

}  // namespace qm

#pragma once
// The worker dictation session: one program-wide state record, a generation
// per start, and the tasks of the current session (session, warm-up,
// transcriber, live drafts). An older generation's tasks may still finish;
// whatever they change is ignored.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"

namespace qm {

class vozPool;

using vozClock = std::chrono::steady_clock;

// The session's state, guarded by its own lock.
struct vozStateRec {
  uint64_t gen = 0;
  bool run = false;
  std::string state = "off";  // "starting", "on", "error" or "off"
  std::string err;
  std::string warn;
  std::vector<std::string> lines;
  int busy = 0;
  int queued = 0;
  double level = 0;
  bool talking = false;
  vozClock::time_point lastPoll{};
  std::string partial;
  int64_t pu = 0;
  int64_t doneUtt = 0;
};

// What the session works with; tests replace it before a start.
struct vozSessionEnv {
  vozPool* pool = nullptr;                   // the program's pool when null
  std::function<vozClock::time_point()> now;  // steady_clock::now when empty
  std::chrono::milliseconds pass{30};         // between two reads of the source
};
vozSessionEnv& vozSessionSetup();
// The session's clock (vozSessionSetup().now).
vozClock::time_point vozNow();

// Live drafts allowed: written by every start, read on every pass.
extern std::atomic<bool> vozDrafts;

inline constexpr const char* vozWarnMudo =
    "O microfone está mudo. Confira se ele está ligado e se o Windows deixa programas usarem o microfone.";
inline constexpr const char* vozWarnPulou =
    "você falou mais rápido do que o motor consegue escrever — algumas frases foram puladas";

// Begins a new session (a new generation) on a task of its own and returns
// at once with that generation.
uint64_t vozStart(const std::string& modelPath, const std::string& language, int64_t pausaMs);
// The session task of generation g.
void vozSession(uint64_t g, std::string modelPath, std::string language, int64_t pausaMs);

// The generation is current, running and polled in the last 20 s.
bool vozAlive(uint64_t g);
// Applies change only while g is the current generation; false otherwise.
bool vozSet(uint64_t g, const std::function<void(vozStateRec&)>& change);
// A segment is queued or being transcribed (the idle reaper waits).
bool vozBusy();

// The poll of generation g: takes the finished lines and the warning.
JsonOrdered vozPoll(uint64_t g);
// Asks the current session, whatever its generation, to end.
void vozStop();
// A copy of the state (tests and the routes).
vozStateRec vozSnapshot();

}  // namespace qm

/*
 * Keeps the one dictation state that the session's tasks write and the page polls, all under a
 * single mutex. A start takes a new generation, resets the record and launches a detached task;
 * nothing waits for the previous session. Tasks write through vozSet, which drops changes from an
 * outdated generation. Polling both collects results and renews the time stamp that vozAlive
 * checks, so a session whose page stops polling ends by itself.
 */
#include "dictation/session.h"

#include <exception>
#include <mutex>

#include "common/thread.h"
#include "dictation/cleanup.h"
#include "dictation/params.h"
#include "dictation/vozlog.h"

namespace qm {

namespace {

std::mutex vozStateMu;  // every field of vozState
vozStateRec vozState;

}  // namespace

std::atomic<bool> vozDrafts{true};

vozSessionEnv& vozSessionSetup() {
  static vozSessionEnv env;
  return env;
}

vozClock::time_point vozNow() {
  const auto& now = vozSessionSetup().now;
  return now ? now() : vozClock::now();
}

uint64_t vozStart(const std::string& modelPath, const std::string& language, int64_t pausaMs) {
  uint64_t g;
  {
    std::lock_guard lk(vozStateMu);
    vozStateRec& s = vozState;
    // From here on the older session fails vozAlive and its vozSet calls are refused, so it cannot
    // write into the fields cleared below.
    g = ++s.gen;
    s.run = true;
    s.state = "starting";
    s.err.clear();
    s.warn.clear();
    s.partial.clear();
    s.lines.clear();
    s.busy = s.queued = 0;
    s.pu = s.doneUtt = 0;
    s.level = 0;
    s.talking = false;
    // Counts as a first poll: without it the old time stamp could make the new session look
    // abandoned before the page asks.
    s.lastPoll = vozNow();
  }
  std::string lang = vozIdioma(language);
  startDetached([g, modelPath, lang, pausaMs] {
    // vozSession guards itself; this only keeps a failure in its set-up
    // (a thread that cannot copy its arguments) from ending the program.
    try {
      vozSession(g, modelPath, lang, pausaMs);
    } catch (...) {
      vozLog("voz: pane", "desconhecida");
    }
  });
  return g;
}

bool vozAlive(uint64_t g) {
  std::lock_guard lk(vozStateMu);
  return vozState.gen == g && vozState.run && vozNow() - vozState.lastPoll < std::chrono::seconds(20);
}

// change runs with vozStateMu held, and the mutex is not recursive: it must be short and must not
// call vozSet, vozAlive or another function here that locks it.
bool vozSet(uint64_t g, const std::function<void(vozStateRec&)>& change) {
  std::lock_guard lk(vozStateMu);
  if (vozState.gen != g) return false;
  change(vozState);
  return true;
}

bool vozBusy() {
  std::lock_guard lk(vozStateMu);
  return vozState.busy >= 1 || vozState.queued > 0;
}

JsonOrdered vozPoll(uint64_t g) {
  std::lock_guard lk(vozStateMu);
  vozStateRec& s = vozState;
  // Answered before lastPoll is touched, so a page left on an old generation cannot keep the
  // current session alive.
  if (g != s.gen) return JsonOrdered{{"lines", JsonOrdered::array()}, {"state", "off"}};
  s.lastPoll = vozNow();
  JsonOrdered lines = JsonOrdered::array();
  for (auto& l : s.lines) lines.push_back(std::move(l));
  // Lines are handed out once; the next poll carries just those added since.
  s.lines.clear();
  std::string warn = std::move(s.warn);
  s.warn.clear();
  return JsonOrdered{{"lines", std::move(lines)}, {"state", s.state},      {"err", s.err},
                     {"warn", warn},              {"partial", s.partial},  {"pu", s.pu},
                     {"level", vozNivel(s.level)}, {"talking", s.talking}, {"busy", s.busy + s.queued},
                     {"run", s.run}};
}

void vozStop() {
  std::lock_guard lk(vozStateMu);
  // Only lowers the flag; the session task notices it at its next vozAlive, finishes the queued
  // speech and then sets the state to "off".
  vozState.run = false;
}

vozStateRec vozSnapshot() {
  std::lock_guard lk(vozStateMu);
  return vozState;
}

}  // namespace qm

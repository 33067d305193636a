/*
 * Connects a speech listener running elsewhere with a page that polls for its text. Each start or
 * stop changes the generation, and whatever a listener reports under an older one is ignored. The
 * hub never ends a listener itself: the listener has to ask alive, which turns false after a stop,
 * a newer start or too long without a poll. One mutex guards all the changing state.
 */
#include "dictation/voice.h"

#include "common/json.h"

namespace qm {

voiceHub::voiceHub(Starter start, Clock clock, std::chrono::milliseconds liveness)
    : start_(std::move(start)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      liveness_(liveness) {}

void voiceHub::start(const std::string& lang) {
  std::uint64_t g;
  {
    std::lock_guard lk(voiceMu);
    lastPoll_ = clock_();
    // A repeated start in the same language joins the running listener and only renews the poll
    // time; another language, or a state of "off" or "error", starts afresh.
    if (active_ && lang_ == lang && (state_ == "on" || state_ == "starting")) return;
    g = ++gen_;
    active_ = true;
    lang_ = lang;
    state_ = "starting";
    err_.clear();
    lines_.clear();
  }
  // Called after the lock is released, because a starter may report through set at once on this
  // same thread, which would deadlock on voiceMu.
  start_(g, lang);
}

voicePollAnswer voiceHub::poll() {
  std::lock_guard lk(voiceMu);
  lastPoll_ = clock_();
  voicePollAnswer a;
  // The swap empties lines_, so each line is delivered to one poll only.
  a.lines.swap(lines_);
  a.state = (!active_ && state_ != "error") ? "off" : state_;
  a.err = err_;
  return a;
}

void voiceHub::stop() {
  std::lock_guard lk(voiceMu);
  active_ = false;
  // Makes the listener's late calls to set, addLine and finish miss. Lines already collected stay
  // for the next poll.
  ++gen_;
  state_ = "off";
  err_.clear();
}

bool voiceHub::alive(std::uint64_t gen) {
  std::lock_guard lk(voiceMu);
  return gen == gen_ && active_ && clock_() - lastPoll_ < liveness_;
}

void voiceHub::set(std::uint64_t gen, const std::string& state, const std::string& err) {
  std::lock_guard lk(voiceMu);
  if (gen != gen_) return;
  state_ = state;
  // An empty err leaves the earlier message in place, so a plain change of state does not erase
  // it.
  if (!err.empty()) err_ = err;
}

void voiceHub::addLine(std::uint64_t gen, const std::string& text) {
  if (text.empty()) return;
  std::lock_guard lk(voiceMu);
  if (gen == gen_) lines_.push_back(text);
}

void voiceHub::finish(std::uint64_t gen) {
  std::lock_guard lk(voiceMu);
  // An error outlasts the listener's end, so the page can still read it.
  if (gen == gen_ && state_ != "error") state_ = "off";
}

std::string voiceHub::state() {
  std::lock_guard lk(voiceMu);
  return state_;
}

std::uint64_t voiceHub::gen() {
  std::lock_guard lk(voiceMu);
  return gen_;
}

void handleVoiceStart(Call& c, voiceHub& hub) {
  std::string lang = c.query("lang");
  hub.start(lang.empty() ? "pt-BR" : lang);
  jsonOut(c.res, Json{{"ok", true}});
}

void handleVoicePoll(Call& c, voiceHub& hub) {
  voicePollAnswer a = hub.poll();
  Json body{{"err", a.err}, {"lines", Json::array()}, {"state", a.state}};
  for (auto& l : a.lines) body["lines"].push_back(std::move(l));
  c.res.status = 200;
  // Polling removes the lines it returns, so a cached answer would repeat old text and hide new
  // lines.
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_content(jsonText(body) + "\n", "application/json");
}

void handleVoiceStop(Call& c, voiceHub& hub) {
  hub.stop();
  jsonOut(c.res, Json{{"ok", true}});
}

// The handlers keep a reference to hub, which must therefore outlive the routes.
void voiceRoutesOn(const RouteFn& route, voiceHub& hub) {
  route("/api/voice/start", [&hub](Call& c) { handleVoiceStart(c, hub); });
  route("/api/voice/poll", [&hub](Call& c) { handleVoicePoll(c, hub); });
  route("/api/voice/stop", [&hub](Call& c) { handleVoiceStop(c, hub); });
}

void voiceRoutes(const RouteFn& route) {
  // Lives for the whole run: listeners may still be running at its end.
  static voiceHub* hub = new voiceHub(
      [](std::uint64_t gen, const std::string& lang) { voiceStartSystemListener(*hub, gen, lang); });
  voiceRoutesOn(route, *hub);
}

}  // namespace qm

#pragma once
// Dictation through the speech recognizer of Windows: the one session of the
// run, its generations and the routes under "/api/voice/". The listener that
// drives the recognizer runs on a task of its own (win/voicelisten.h) and
// reports here; a listener serves only the generation it was started for.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/http.h"

namespace qm {

struct voicePollAnswer {
  std::string err;
  std::vector<std::string> lines;
  std::string state;
};

class voiceHub {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Starts a listener task for a generation and a language tag.
  using Starter = std::function<void(std::uint64_t gen, const std::string& lang)>;

  explicit voiceHub(Starter start, Clock clock = nullptr,
                    std::chrono::milliseconds liveness = std::chrono::seconds(20));

  // voiceStart: starts or keeps the session.
  void start(const std::string& lang);
  // Hands the phrases over once; the state the page sees.
  voicePollAnswer poll();
  void stop();

  // voiceAlive: generation gen is current, active and polled recently.
  bool alive(std::uint64_t gen);
  // voiceSet: only for the current generation; an empty err keeps the old one.
  void set(std::uint64_t gen, const std::string& state, const std::string& err);
  // A recognized phrase of generation gen (empty ones are no phrase).
  void addLine(std::uint64_t gen, const std::string& text);
  // The listener of gen has left its loop: "off" unless it is in "error".
  void finish(std::uint64_t gen);

  std::string state();
  std::uint64_t gen();

 private:
  std::mutex voiceMu;  // the session
  std::uint64_t gen_ = 0;
  bool active_ = false;
  std::vector<std::string> lines_;
  std::string state_;
  std::string err_;
  std::string lang_;
  std::chrono::steady_clock::time_point lastPoll_{};

  Starter start_;
  Clock clock_;
  std::chrono::milliseconds liveness_;
};

void handleVoiceStart(Call& c, voiceHub& hub);
void handleVoicePoll(Call& c, voiceHub& hub);
void handleVoiceStop(Call& c, voiceHub& hub);

// Registers "/api/voice/start", "/api/voice/poll" and "/api/voice/stop" in
// this order, on hub.
void voiceRoutesOn(const RouteFn& route, voiceHub& hub);
// The program's registration, with the system's listener.
void voiceRoutes(const RouteFn& route);

// Starts the system's listener for gen on an operating-system thread of its
// own (Windows), or reports that there is no recognizer (elsewhere).
void voiceStartSystemListener(voiceHub& hub, std::uint64_t gen, const std::string& lang);

}  // namespace qm

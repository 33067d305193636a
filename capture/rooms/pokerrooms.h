#pragma once
// Poker-room detection: whether a client of the GG network runs, and which
// poker rooms have windows open (room programs, rooms in a web browser, club
// apps in other programs' windows). Both answers are cached for 2 s and only
// changes are logged. The scans run on server tasks, never on the main
// thread: reading our own windows' titles needs the main thread to answer.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The host name of the WSOP room's web site (a build setting).
const char* wsopHost();

// Lower-case name without a final ".exe".
std::string programStem(std::string_view name);
// Programs that are never a room: the program itself, its web view,
// Explorer, study tools, installers and updaters, office, chat, capture.
bool neverCounts(std::string_view name);
// A process name (lower-cased here) of a GG-network client.
bool ggClientName(std::string_view name);

// One visible top-level window as the room scan reads it.
struct roomWindow {
  std::string title;
  bool iconic = false;
  int w = 0, h = 0;
  std::uint32_t pid = 0;
};
// The entry a window gives, none when it is no room. proc: its program
// name, "" when the process cannot be queried.
std::optional<std::string> classifyRoom(const roomWindow& win, std::string_view proc);

// What the detectors read of the system; tests put fakes here.
struct pokerSys {
  // Executable names of the running processes in snapshot order; none when
  // the snapshot fails.
  std::function<std::optional<std::vector<std::string>>()> processes;
  // Calls back for every visible top-level window.
  std::function<void(const std::function<void(const roomWindow&)>&)> windows;
  // Lower-case executable name of a process, "" when it cannot be queried.
  std::function<std::string(std::uint32_t pid)> procName;
  // A monotonic clock in milliseconds.
  std::function<std::int64_t()> nowMs;
  // The lock the window search also takes (enumMu); null: a lock of its own.
  std::mutex* enumLock = nullptr;
};

class pokerDetector {
 public:
  explicit pokerDetector(pokerSys sys);
  // The program name of a running GG client, "" when none.
  std::string ggRunning();
  // The detected rooms, sorted; empty when none.
  std::vector<std::string> pokerOpen();
  int windowScans() const { return windowScans_; }

 private:
  pokerSys sys_;
  std::mutex ggMu_;
  std::optional<std::int64_t> ggAt_;
  std::string gg_;
  std::mutex ownEnumMu_;
  std::optional<std::int64_t> roomsAt_;
  std::vector<std::string> rooms_;
  std::set<std::string> logged_;
  int windowScans_ = 0;
};

// The program's detector over the system (Toolhelp and the window list on
// Windows; nothing found natively).
pokerDetector& systemPokerDetector();
pokerSys systemPokerSys();

}  // namespace qm

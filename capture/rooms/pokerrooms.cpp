/*
 * Decides, from process names and window titles, whether a GG client runs and which poker rooms
 * are open. Names and titles are lower-cased first, then matched as substrings against the word
 * lists. The detector feeds the system functions it was given into these rules, ggRunning over
 * process names and pokerOpen over windows. Each of the two keeps its own lock, time stamp and
 * last answer, so a call within the cache time scans nothing.
 */
#include "capture/rooms/pokerrooms.h"

#include <algorithm>
#include <map>

#include "common/log.h"

#ifndef QM_WSOP_HOST
#define QM_WSOP_HOST "wsop.com"
#endif

namespace qm {

namespace {

// An answer 1999 ms old is still reused; at 2000 ms the next call scans again.
constexpr std::int64_t kCacheMs = 2000;

constexpr const char* kGGWords[] = {"ggnet", "ggpoker", "gg poker", "natural8", "clubgg",
                                    "pokerok", "wsop", "ggpcom", "bestpoker"};

// These match anywhere in the program's name, so a short entry also rules out longer names that
// contain it. They are tested before the room words and win over them.
constexpr const char* kNeverWords[] = {
    "quillmark", "orvanel",  "msedgewebview2", "explorer", "hand2note", "holdem",     "hm3",
    "pokertracker", "pt4",   "tracker",        "gto",      "solver",    "pio",        "icm",
    "equilab",   "flopzilla", "update",        "install",  "setup",     "launcher",   "notepad",
    "code",      "winword",  "excel",          "powerpnt", "obs",       "discord",    "whatsapp",
    "telegram",  "snipping", "screenclip",     "searchhost", "textinput", "applicationframehost",
    "shellexperiencehost", "systemsettings"};

// Compared with a program name stripped of ".exe" and of blanks, so an entry holding a blank could
// never match.
constexpr const char* kRoomWords[] = {"ggnet",     "ggpoker",   "clubgg",      "natural8",         "pokerok",
                                      "pokerstars", "888poker", "partypoker",  "winamax",          "americascardroom",
                                      "blackchip", "acrpoker",  "tigergaming", "coinpoker",        "pokerking",
                                      "pokerdom",  "wptglobal", "upoker",      "pppoker",          "xpoker",
                                      "x-poker",   "pokerbros", "supremapoker", "runitonce",       "pokermaster"};

// Compared as whole names, which is why these keep their ".exe".
constexpr const char* kBrowsers[] = {"chrome.exe", "msedge.exe", "firefox.exe",
                                     "opera.exe",  "brave.exe",  "vivaldi.exe"};

constexpr const char* kTableWords[] = {"table", "mesa",  "hold'em", "holdem", "omaha",    "plo",       "nlh",  "blinds",
                                       "tournament", "torneio", "sit & go", "spin", "lobby", "cash game", "play now", "jogar"};

constexpr const char* kClubWords[] = {"pppoker", "pokerbros", "upoker", "x-poker",
                                      "clubgg",  "suprema poker", "pokerking", "ggpoker"};

// Changes ASCII letters only; the bytes of accented UTF-8 characters pass through untouched. The
// word lists must therefore be in lower case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string noBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

template <class List>
bool hasAny(std::string_view text, const List& words) {
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return has(text, w); });
}

bool roomNameIn(std::string_view title) {
  // Built once, at the first call, because the host name has to be lower-cased at run time.
  static const std::vector<std::string> names = {
      "pokerstars", "ggpoker", "natural8",    "partypoker", "888poker",      "winamax",   "americas cardroom",
      "acr poker",  "wpt global", "coinpoker", "pppoker",   "pokerbros",     "upoker",    "clubgg",
      "suprema poker", "pokerking", "pokerdom", "replay poker", "playwsop",  lower(wsopHost()), "zynga poker"};
  // An empty name would be found in every title, so it is skipped.
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return !n.empty() && has(title, n); });
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string joined(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& e : s) out += (out.empty() ? "" : ", ") + e;
  return out;
}

}  // namespace

const char* wsopHost() { return QM_WSOP_HOST; }

std::string programStem(std::string_view name) {
  std::string s = lower(name);
  // Cuts one ending only: "A.EXE" gives "a", and "a.exe.exe" gives "a.exe".
  if (s.size() >= 4 && s.compare(s.size() - 4, 4, ".exe") == 0) s.resize(s.size() - 4);
  return s;
}

bool neverCounts(std::string_view name) { return hasAny(programStem(name), kNeverWords); }

bool ggClientName(std::string_view name) {
  if (neverCounts(name)) return false;
  // Tested with and without blanks, so a client counts whether or not its file name separates the
  // words.
  const std::string stem = programStem(name), bare = noBlanks(stem);
  for (const char* w : kGGWords)
    if (has(stem, w) || has(bare, noBlanks(w))) return true;
  return false;
}

// The title and size rules, before the process is asked its name.
bool roomShapeOK(const roomWindow& win) {
  if (win.title.empty() || blank(win.title)) return false;
  // A minimized window has no useful size and passes on its title alone; others need both 160
  // width and 120 height, so 400 x 100 fails.
  return win.iconic || (win.w >= 160 && win.h >= 120);
}

std::optional<std::string> classifyRoom(const roomWindow& win, std::string_view procName) {
  if (!roomShapeOK(win)) return std::nullopt;
  const std::string title = lower(win.title);
  const std::string proc = lower(procName);
  // A process that could not be queried has an empty name and gives no entry, whatever its title
  // says.
  if (proc.empty() || neverCounts(proc)) return std::nullopt;
  if (hasAny(noBlanks(programStem(proc)), kRoomWords)) return proc;
  if (std::find(std::begin(kBrowsers), std::end(kBrowsers), proc) != std::end(kBrowsers)) {
    // A browser title must hold a room's name and a table word, so a page that merely mentions a
    // room doesn't count. The return below also keeps browsers away from the club words.
    if (roomNameIn(title) && hasAny(title, kTableWords)) return proc + " (sala no navegador)";
    return std::nullopt;
  }
  // The first match in list order names the entry, so a title with two club names gives one entry.
  for (const char* w : kClubWords)
    if (has(title, w)) return proc + " (" + w + ")";
  return std::nullopt;
}

pokerDetector::pokerDetector(pokerSys sys) : sys_(std::move(sys)) {}

std::string pokerDetector::ggRunning() {
  // Held during the scan as well: a second caller waits and then gets the fresh answer from the
  // cache.
  std::lock_guard l(ggMu_);
  const std::int64_t now = sys_.nowMs();
  if (ggAt_ && now - *ggAt_ < kCacheMs) return gg_;
  ggAt_ = now;
  std::string found;
  // Without a process function, or when the snapshot fails, found stays empty and the answer is
  // that no client runs.
  if (auto procs = sys_.processes ? sys_.processes() : std::nullopt) {
    for (const std::string& p : *procs)
      if (ggClientName(p)) {
        found = lower(p);
        break;
      }
  }
  if (found != gg_) {
    if (!found.empty())
      logln("cliente da rede GG aberto:", found, "— print e gravação bloqueados");
    else
      logln("cliente da rede GG fechado");
  }
  gg_ = found;
  return gg_;
}

std::vector<std::string> pokerDetector::pokerOpen() {
  // Held through the whole scan, including the window callbacks, so nothing called from them may
  // take this lock again.
  std::lock_guard l(sys_.enumLock ? *sys_.enumLock : ownEnumMu_);
  if (roomsAt_ && sys_.nowMs() - *roomsAt_ < kCacheMs) return rooms_;
  ++windowScans_;
  std::set<std::string> found;
  // Each process is asked its name once per scan, however many windows it has.
  std::map<std::uint32_t, std::string> names;
  if (sys_.windows)
    sys_.windows([&](const roomWindow& w) {
      if (!roomShapeOK(w)) return;
      auto it = names.find(w.pid);
      // A failed query is kept as "" too, so that process isn't asked again during this scan.
      if (it == names.end()) it = names.emplace(w.pid, sys_.procName ? sys_.procName(w.pid) : "").first;
      if (auto entry = classifyRoom(w, it->second)) found.insert(*entry);
    });
  // Both are sorted sets, so the same rooms met in another window order are not logged again.
  if (found != logged_) {
    if (found.empty())
      logln("nenhuma sala de poker aberta");
    else
      logln("sala de poker detectada:", joined(found));
    logged_ = found;
  }
  rooms_.assign(found.begin(), found.end());
  // Stamped after the scan, so a slow scan doesn't use up its own cache time.
  roomsAt_ = sys_.nowMs();
  return rooms_;
}

pokerDetector& systemPokerDetector() {
  static pokerDetector d(systemPokerSys());
  return d;
}

}  // namespace qm

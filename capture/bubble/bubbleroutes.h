#pragma once
// The page's doors to the bubble and the poker-room detection:
// "/api/bubble/show", "/api/bubble/capture", "/api/poker/open",
// "/api/bubble/status".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/bubble/bubblemenu.h"
#include "capture/print/grabcore.h"
#include "server/http.h"

namespace qm {

// What the routes reach; tests put recorders here.
struct BubbleDeps {
  std::function<bool(unsigned msg, std::uintptr_t w)> post;  // to the main window
  std::function<bool()> showCap;                             // the bubble shows in captures
  std::function<bubStatusRec()> status;
  std::function<bool()> noBubble;                            // printConfig.noBubble
  std::function<std::string()> ggRunning;
  std::function<std::vector<std::string>()> pokerOpen;
  std::function<protectedNote()> protectedInfo;
};

// The bubble's state as the main thread last published it; any thread.
void publishBubbleStatus(const bubStatusRec& s);
bubStatusRec publishedBubbleStatus();

// The real ones: postMain, the published state, the print configuration,
// the system's poker detector and the last protected-print notice.
BubbleDeps systemBubbleDeps();

inline constexpr const char* kGGMsg =
    "GGPoker aberto: ranges, equity, calculadoras e IA travados. Print e anotações continuam funcionando.";

void handleBubbleShow(Call& c, const BubbleDeps& d);
void handleBubbleCapture(Call& c, const BubbleDeps& d);
void handlePokerOpen(Call& c, const BubbleDeps& d);
void handleBubbleStatus(Call& c, const BubbleDeps& d);

}  // namespace qm

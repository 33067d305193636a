/*
 * Answers the page's requests about the bubble and the poker rooms, and keeps the last published
 * bubble status behind a mutex. The handlers go through BubbleDeps: window work is posted as a
 * message and the status is read as a copy, so none of them touches the bubble's window or live
 * state. systemBubbleDeps binds those calls to the running program.
 */
#include "capture/bubble/bubbleroutes.h"

#include <mutex>

#include "capture/print/printconfig.h"
#include "capture/rooms/pokerrooms.h"
#include "common/messages.h"

namespace qm {

namespace {

std::mutex statusMu;
bubStatusRec statusNow;

}  // namespace

void publishBubbleStatus(const bubStatusRec& s) {
  std::lock_guard l(statusMu);
  statusNow = s;
}

bubStatusRec publishedBubbleStatus() {
  std::lock_guard l(statusMu);
  return statusNow;
}

BubbleDeps systemBubbleDeps() {
  BubbleDeps d;
  d.post = [](unsigned msg, std::uintptr_t w) { return postMain(msg, w, 0); };
  d.showCap = [] { return publishedBubbleStatus().showCap; };
  d.status = publishedBubbleStatus;
  d.noBubble = [] { return getPrintCfg().noBubble; };
  d.ggRunning = [] { return systemPokerDetector().ggRunning(); };
  d.pokerOpen = [] { return systemPokerDetector().pokerOpen(); };
  d.protectedInfo = protectedInfo;
  return d;
}

void handleBubbleShow(Call& c, const BubbleDeps& d) {
  d.post(msgBubbleShow, 0);
  jsonOut(c.res, Json{{"ok", true}});
}

void handleBubbleCapture(Call& c, const BubbleDeps& d) {
  if (c.req.method != "POST") return jsonOut(c.res, Json{{"on", d.showCap()}});
  // The reply repeats the value asked for; it is not read back from the bubble.
  bool on = jsonBool(jsonObjectLenient(c.body(1 << 20)), "on");
  d.post(msgBubbleCapture, on ? 1 : 0);
  jsonOut(c.res, Json{{"ok", true}, {"on", on}});
}

void handlePokerOpen(Call& c, const BubbleDeps& d) {
  const std::string gg = d.ggRunning();
  std::vector<std::string> who = d.pokerOpen();
  // A running GG client with no room listed still counts: who then holds its name, n is 1 and open
  // is true.
  if (who.empty() && !gg.empty()) who.push_back(gg);
  const protectedNote p = d.protectedInfo();
  jsonOut(c.res, Json{{"gg", !gg.empty()},
                      {"ggMsg", kGGMsg},
                      {"n", who.size()},
                      {"open", !who.empty()},
                      {"protAt", p.at},
                      {"protProc", p.proc},
                      {"who", who}});
}

void handleBubbleStatus(Call& c, const BubbleDeps& d) {
  bubStatusRec s = d.status();
  // The publisher leaves off unset, so it is filled from the configuration at each request.
  s.off = d.noBubble();
  jsonOut(c.res, bubbleStatusJson(s));
}

}  // namespace qm

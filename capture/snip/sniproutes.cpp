/*
 * Answers the result card's web requests and the notebook page's request for waiting commands. The
 * card reads its print and the tag groups through info, moves or resizes its window through drag,
 * move and grab, and ends with act. An act on the print becomes a command in the queue, which the
 * page empties through cmds. The window itself is reached only through the host's hooks, each
 * tested before use, so the routes still answer when there is no card.
 */
#include "capture/snip/sniproutes.h"

#include <mutex>

#include "capture/print/printconfig.h"
#include "capture/snip/hooks.h"
#include "capture/snip/snipcard.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/messages.h"

namespace qm {

namespace {

constexpr size_t kBodyLimit = 1 << 20;

// The window rectangles remembered at "start" by the two move routes; both
// routes run on server tasks.
std::mutex dragMu;
// Kept apart from moveStart so that a drag on one route doesn't replace the starting point of the
// other.
cardRect dragStart;  // "/api/snip/drag"
cardRect moveStart;  // "/api/snip/move"

// The card window, as the host provides it.
const snipCardOps& card() { return captureHooks().card; }

// False both when the host gave no hook and when the window was not created.
bool cardExists() { return card().exists && card().exists(); }

std::optional<cardRect> cardWindowRect() {
  return card().windowRect ? card().windowRect() : std::nullopt;
}

void moveCard(int x, int y) {
  if (card().moveTo) card().moveTo(x, y);
}

JsonOrdered groupsJson(const printConfig& cfg) {
  // Missing groups are sent as null, not as an empty list; a group without tags likewise gets null
  // for "Tags".
  if (!cfg.groups) return nullptr;
  JsonOrdered list = JsonOrdered::array();
  for (const printGroup& g : *cfg.groups) {
    JsonOrdered tags = nullptr;
    if (g.tags && !g.tags->empty()) {
      tags = JsonOrdered::array();
      for (const printTag& t : *g.tags) tags.push_back(JsonOrdered{{"ID", t.id}, {"Label", t.label}});
    }
    list.push_back(JsonOrdered{{"Name", g.name}, {"Tags", std::move(tags)}});
  }
  return list;
}

// Takes a copy because the slashes are changed in place to the platform's separator before joining
// with the program's folder.
std::string relToPath(std::string rel) {
  for (char& ch : rel)
    if (ch == '/') ch = fs::separator();
  return fs::join(app().programDir, rel);
}

}  // namespace

void handleSnipCmds(Call& c) {
  JsonOrdered list = JsonOrdered::array();
  // This empties the queue, so a command is delivered in one answer only and a second request gets
  // an empty list.
  for (snipCommand& cmd : snipTakeCmds()) {
    JsonOrdered o = JsonOrdered::object();
    for (auto& [k, v] : cmd) o[k] = v;
    list.push_back(std::move(o));
  }
  jsonOut(c.res, list);
}

void handleSnipInfo(Call& c) {
  std::optional<printRec> rec = snipFind(c.query("id"));
  printConfig cfg = getPrintCfg();
  JsonOrdered recent = nullptr;
  if (cfg.recent) recent = JsonOrdered(*cfg.recent);
  // Without a matching print, "rec" is a default record and "ok" is false, so the reader must go
  // by "ok".
  jsonOut(c.res, JsonOrdered{{"groups", groupsJson(cfg)},
                             {"ok", rec.has_value()},
                             {"rec", JsonOrdered::parse(printRecJson(rec ? *rec : printRec{}))},
                             {"recent", std::move(recent)}});
}

void handleSnipDrag(Call& c) {
  Json body = jsonObjectLenient(c.body(kBodyLimit));
  if (cardExists()) {
    std::string phase = jsonString(body, "Phase");
    // Held across the window call, so requests running at the same time move the card one after
    // the other.
    std::lock_guard l(dragMu);
    if (phase == "start") {
      if (auto r = cardWindowRect()) dragStart = *r;
    } else if (phase == "move") {
      // DX and DY count from the start point, not from the last move: from x = 100, moves of 5 and
      // then 12 end at 112. A lost or repeated request therefore adds no error.
      moveCard(dragStart.x + (int)jsonInt(body, "DX"), dragStart.y + (int)jsonInt(body, "DY"));
    }
  }
  jsonOut(c.res, Json{{"ok", true}});
}

void handleSnipMove(Call& c) {
  Json body = jsonObjectLenient(c.body(kBodyLimit));
  // Unlike the drag route, this one tells the caller that there is no card.
  if (!cardExists()) return jsonOut(c.res, Json{{"ok", false}});
  {
    std::lock_guard l(dragMu);
    // Every phase other than "start" counts as a move here.
    if (jsonString(body, "Phase") == "start") {
      if (auto r = cardWindowRect()) moveStart = *r;
    } else {
      moveCard(moveStart.x + (int)jsonInt(body, "DX"), moveStart.y + (int)jsonInt(body, "DY"));
    }
  }
  jsonOut(c.res, Json{{"ok", true}});
}

void handleSnipGrab(Call& c) {
  // An unknown edge name posts nothing, and the answer is still ok.
  if (cardExists() && card().grab)
    if (auto code = snipHitCode(c.query("e"))) card().grab(*code);
  jsonOut(c.res, Json{{"ok", true}});
}

void handleSnipAct(Call& c) {
  Json body = jsonObjectLenient(c.body(kBodyLimit));
  std::string id = jsonString(body, "ID");
  std::string act = jsonString(body, "Act");
  if (act == "copy") {
    std::optional<printRec> rec = snipFind(id);
    // Each "copy" path returns before the hide message below, so the card stays open after
    // copying.
    if (!rec) return jsonOut(c.res, Json{{"ok", false}});
    Status copied = card().copyPNG ? card().copyPNG(relToPath(rec->file))
                                      : Status(std::unexpected(std::string("área de transferência indisponível")));
    if (!copied) return jsonOut(c.res, Json{{"err", copied.error()}, {"ok", false}});
    return jsonOut(c.res, Json{{"ok", true}});
  }
  if (act == "tag" || act == "draw" || act == "delete") {
    // "draw" leaves the print on the card; "tag" and "delete" remove it, so a repeated request
    // finds nothing and queues no second command.
    if (std::optional<printRec> rec = snipTake(id, act != "draw")) {
      snipCommand cmd{{"id", rec->id}, {"act", act}};
      if (act == "tag") {
        // Set first so that the page receives a "tag" key even when the wanted id is in no group.
        cmd["tag"] = "";
        std::string wanted = jsonString(body, "Tag");
        printConfig cfg = getPrintCfg();
        // The search doesn't stop at a match, so if two groups hold the same id the last one gives
        // the label and group.
        if (cfg.groups)
          for (const printGroup& g : *cfg.groups)
            if (g.tags)
              for (const printTag& t : *g.tags)
                if (t.id == wanted) cmd["tag"] = t.id, cmd["label"] = t.label, cmd["group"] = g.name;
        // Only a tag found in the configuration enters the recent list.
        if (!cmd["tag"].empty()) rememberRecentTag(cmd["tag"]);
      }
      snipCmd(std::move(cmd));
    }
  }
  // Also reached for an unknown id or act, so the card closes then too. It is posted because the
  // window belongs to the main thread.
  postMain(msgSnipCardHide);
  jsonOut(c.res, Json{{"ok", true}});
}

void snipAPI(const RouteFn& route) {
  route("/api/snip/cmds", handleSnipCmds);
  route("/api/snip/info", handleSnipInfo);
  route("/api/snip/drag", handleSnipDrag);
  route("/api/snip/grab", handleSnipGrab);
  route("/api/snip/move", handleSnipMove);
  route("/api/snip/act", handleSnipAct);
}

}  // namespace qm

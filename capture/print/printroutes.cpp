/*
 * Answers the page's requests for its settings, the print configuration and the print queue. A
 * settings body is parsed only to reject invalid JSON; the text is then stored as it was sent. The
 * queue handlers pass on to the queue functions, which do their own locking, and a failed write is
 * answered with status 500.
 */
#include "capture/print/printroutes.h"

#include <chrono>
#include <set>
#include <thread>

#include "capture/desk/autostart.h"
#include "capture/print/hotkeyerrors.h"
#include "capture/print/printconfig.h"
#include "capture/print/printqueue.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/messages.h"

namespace qm {

namespace {

constexpr size_t kMiB = 1 << 20;

std::string notebookData() { return fs::join(app().programDir, "data"); }

}  // namespace

void handleConfig(Call& c) {
  std::string path = fs::join(notebookData(), "config-local.json");
  if (c.req.method != "POST") {
    auto text = fs::readFile(path);
    c.res.status = 200;
    // A file that cannot be read answers {} with status 200, just as a missing one does.
    c.res.set_content(text ? *text : std::string("{}"), "application/json");
    return;
  }
  (void)fs::makeDirs(notebookData());
  std::string body = c.body(kMiB);
  if (!jsonParse(body)) return errorOut(c.res, 400, "json inválido");
  if (Status w = fs::writeAtomic(path, body, 0600); !w) return errorOut(c.res, 500, w.error());
  jsonOut(c.res, Json{{"ok", true}});
}

void handlePrintConfig(Call& c) {
  if (c.req.method == "POST") {
    std::string body = c.body(kMiB);
    if (!jsonParse(body)) return errorOut(c.res, 400, "json inválido");
    (void)fs::makeDirs(notebookData());
    Status w = writePrintConfigFile(body);
    if (!w) return errorOut(c.res, 500, w.error());
    // Posted only after the file is replaced, so the main thread finds the new text.
    postMain(msgPrintConfigChanged);
    // Gives the main thread time to apply the change before the state is read below; if it takes
    // longer, the answer may still show the earlier hotkey errors or tray state.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  jsonOut(c.res, Json{{"autostart", autostartOn()},
                      {"errors", getHotkeyErrors()},
                      {"mode", app().engineModeText()},
                      {"tray", app().trayShown.load()}});
}

void handlePrintPending(Call& c) {
  JsonOrdered list = JsonOrdered::array();
  for (JsonOrdered& v : readPending()) list.push_back(std::move(v));
  jsonOut(c.res, list);
}

void handlePrintAck(Call& c) {
  Json body = jsonObjectLenient(c.body(SIZE_MAX));
  std::set<std::string> ids;
  // Repeated ids collapse in the set, and an empty set removes no record.
  for (std::string& id : jsonStrings(body, "IDs")) ids.insert(std::move(id));
  if (Status s = ackPrints(ids); !s) return errorOut(c.res, 500, s.error());
  jsonOut(c.res, Json{{"ok", true}});
}

}  // namespace qm

// The route table, in registration order. Rows whose features are not built
// yet are absent: their paths fall to the static handler like any unknown path.
#include "host/routes.h"

#include <memory>

#include "capture/bubble/bubbleroutes.h"
#include "capture/desk/featureroutes.h"
#include "capture/print/printroutes.h"
#include "capture/recorder/recroutes.h"
#include "capture/snip/sniproutes.h"
#include "common/appstate.h"
#include "dictation/voice.h"
#include "dictation/vozroutes.h"
#include "host/legacyimport.h"
#include "host/windowroutes.h"
#include "server/ai.h"
#include "server/aiproxy.h"
#include "server/aisystem.h"
#include "server/eventstream.h"
#include "server/fetch.h"
#include "server/fileapi.h"
#include "server/fontcache.h"
#include "server/monitorsroute.h"
#include "server/nativeroutes.h"
#include "server/repair.h"
#include "server/runfromtemp.h"
#include "server/selfpath.h"
#include "server/static.h"
#include "server/updatewindow.h"

namespace qm {

// Runs once per server, after its config, port and token and the app's data directory are settled,
// because several rows read them here and keep the result. Most handlers are lambdas that own what
// they need: small configs by value, objects with a longer life through a shared_ptr. The locals
// below are gone when this returns, so capturing one by reference would leave its handler
// dangling.
void registerRoutes(ApiServer& s) {
  // Lets the feature modules further down add rows to this server without being given the
  // ApiServer. It holds s by reference, so a copy of it must not be used after the server is gone.
  auto route = [&s](const std::string& path, Handler h) { s.route(path, std::move(h)); };
  s.route("/api/info", handleInfo);  // 1
  FileApiConfig files;
  files.root = s.config().root;
  files.update = updateAllowedHash;
  // Lives as long as the server's routes.
  auto api = std::make_shared<FileApi>(files);
  // Each file row copies the shared_ptr, so write, list, stat, mkdir, delete, open and reveal all
  // work on one FileApi, and the last handler destroyed frees it.
  s.route("/api/write", [api](Call& c) { api->write(c); });  // 2
  s.route("/api/list", [api](Call& c) { api->list(c); });    // 3
  s.route("/api/stat", [api](Call& c) { api->stat(c); });
  UpdateAllowConfig allow;
  allow.key = updateKey();
  allow.dataDir = app().dataDir;
  // A pointer, so the copy of allow inside the handler still refers to the one window object that
  // updateWindow() returns.
  allow.window = &updateWindow();
  s.route("/api/update/allow", [allow](Call& c) { handleUpdateAllow(c, allow); });  // 4
  RepairConfig repair;
  repair.root = s.config().root;
  repair.dataDir = app().dataDir;
  repair.exePath = runningExePath();
  // Worked out once, at registration, and it reads repair.root, so the root must be assigned above
  // it.
  repair.fromTemp = runningFromTemp(repair.root, systemTempDir());
  repair.defaultHost = updateHost();
  repair.key = updateKey();
  s.route("/api/integrity/repair", [repair](Call& c) { handleRepair(c, repair); });  // 5
  s.route("/api/mkdir", [api](Call& c) { api->mkdir(c); });  // 6
  s.route("/api/delete", [api](Call& c) { api->remove(c); });
  FetchConfig fetch;
  fetch.testPublic = fetchTestPublic();
  s.route("/api/fetch", [fetch](Call& c) { handleFetch(c, fetch); });  // 7
  s.route("/api/open", [api](Call& c) { api->open(c); });  // 8
  s.route("/api/reveal", [api](Call& c) { api->reveal(c); });
  // The engine mode is passed as a function, not as text: the stream can ask for the mode when it
  // needs it instead of repeating the one at startup.
  s.route("/api/events", eventStream(events(), [] { return app().engineModeText(); }));  // 9
  s.route("/api/closeok", handleCloseOk);                                               // 10
  s.route("/api/config", handleConfig);                                                 // 11
  // One import object serves check, start, data and result, so what one step leaves in it is there
  // for the next. The port and token are read now, not per request.
  auto legacy = std::make_shared<LegacyImport>(
      systemLegacyConfig(s.config().root, app().dataDir, s.port(), s.token()));
  s.route("/api/legacy/check", [legacy](Call& c) { legacy->check(c); });  // 12
  s.route("/api/legacy/start", [legacy](Call& c) { legacy->start(c); });
  s.route("/api/legacy/data", [legacy](Call& c) { legacy->data(c); });      // 13
  s.route("/api/legacy/result", [legacy](Call& c) { legacy->result(c); });  // 14
  s.route("/api/print/config", handlePrintConfig);                          // 15
  s.route("/api/rec/state", handleRecState);  // 16
  s.route("/api/rec/start", handleRecStart);
  // Shared by the bubble rows and "/api/poker/open"; a second systemBubbleDeps() would give them
  // separate dependencies.
  auto bubble = std::make_shared<BubbleDeps>(systemBubbleDeps());
  s.route("/api/bubble/show", [bubble](Call& c) { handleBubbleShow(c, *bubble); });
  s.route("/api/monitors", handleMonitors);                                 // 17
  auto feats = std::make_shared<FeatureDeps>(systemFeatureDeps(s.config().root));
  s.route("/api/pickfolder", [feats](Call& c) { handlePickFolder(c, *feats); });  // 18
  s.route("/api/bubble/capture", [bubble](Call& c) { handleBubbleCapture(c, *bubble); });  // 19
  s.route("/api/clipboard/text", [feats](Call& c) { handleClipboardText(c, *feats); });  // 20
  s.route("/api/clipboard/files", [feats](Call& c) { handleClipboardFiles(c, *feats); });
  s.route("/api/clipboard/png", [feats](Call& c) { handleClipboardPNG(c, *feats); });
  s.route("/api/desktop/png", [feats](Call& c) { handleDesktopPNG(c, *feats); });        // 21
  s.route("/api/desktop/reveal", [feats](Call& c) { handleDesktopReveal(c, *feats); });  // 22
  // This call, voiceRoutes and vozRoutes register their own paths through the adder, so those
  // paths do not appear in this table.
  snipAPI(route);                                                                          // 23
  s.route("/api/poker/open", [bubble](Call& c) { handlePokerOpen(c, *bubble); });         // 24
  s.route("/api/app/quit", handleAppQuit);                                                 // 24
  voiceRoutes(route);                                                                      // 25
  vozRoutes(route);                                                                        // 26
  s.route("/api/window/front", handleWindowFront);                                         // 28
  s.route("/api/window/topmost", handleWindowTopmost);
  s.route("/api/window/splashdone", handleSplashDone);  // 29
  s.route("/api/window/show", handleWindowShow);
  s.route("/api/bubble/status", [bubble](Call& c) { handleBubbleStatus(c, *bubble); });
  s.route("/api/rec/status", handleRecStatus);
  s.route("/api/rec/prepare", handleRecPrepare);
  s.route("/api/print/pause", handlePrintPause);
  s.route("/api/print/new", handlePrintNew);
  s.route("/api/print/snip", handlePrintSnip);
  s.route("/api/print/autostart", [feats](Call& c) { handlePrintAutostart(c, *feats); });
  s.route("/api/print/pending", handlePrintPending);
  s.route("/api/print/ack", handlePrintAck);
  auto ai = std::make_shared<AiRuntime>(systemAiDeps(app().dataDir));
  s.route("/api/ai/status", [ai](Call& c) { handleAiStatus(c, *ai); });  // 30
  // Install takes the shared_ptr itself, where status and progress take a reference, so it can
  // keep the runtime alive beyond the call.
  s.route("/api/ai/install", [ai](Call& c) { handleAiInstall(c, ai); });
  s.route("/api/ai/progress", [ai](Call& c) { handleAiProgress(c, *ai); });
  // Takes its runtime from ai's dependencies, so ai has to be built first.
  s.route("/api/ollama/", ollamaProxy(ai->deps().runtime));  // 31
  std::string root = s.config().root;
  auto fonts = std::make_shared<FontCache>(root, fontHost(), sharedHttpGet());
  // The fallback for paths no other row takes, and the only row added with routeOpen. s is
  // captured by reference, so the token is read at each request; fonts.get() stays valid because
  // the lambda holds the shared_ptr.
  s.routeOpen("/", [root, fonts, &s](Call& c) { serveStatic(c, root, s.token(), fonts.get()); });  // 32
}

}  // namespace qm

/*
 * Calls the recorder's route handlers directly, with no server or window, and checks the JSON they
 * answer and the shared state they change. Work for the main thread goes through the postMain
 * hook, which here only notes the message in a list. SetUp therefore has to reset the recorder's
 * state, the list and the hook before each test.
 */
#include "capture/recorder/recroutes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/recorder/recstate.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/hooks.h"
#include "common/messages.h"
#include "tests/common/eventrecorder.h"

namespace qm {
namespace {

std::vector<std::pair<unsigned, std::uintptr_t>> posted;
bool notePost(unsigned msg, std::uintptr_t w, std::intptr_t) {
  posted.emplace_back(msg, w);
  return true;
}

// A non-empty query is sent as the parameter "on"; an empty one sends no parameter at all. A body
// that is not JSON comes back as null, so the comparisons fail instead of throwing.
Json call(void (*h)(Call&), const std::string& query = "") {
  httplib::Request req;
  httplib::Response res;
  if (!query.empty()) req.params.emplace("on", query);
  Call c{req, res};
  h(c);
  auto v = jsonParse(res.body);
  return v ? *v : Json();
}

class RecRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    app().dataDir = fs::join(::testing::TempDir(), "recroutes");
    (void)fs::remove(ffExe());
    std::lock_guard l(recorder().recMu);
    recorder().recProg = recProgress{};
    recorder().recChosen.reset();
    posted.clear();
    commonHooks().postMain = notePost;
  }
  // The hook is shared by the whole process and must not keep pointing here after the test.
  void TearDown() override { commonHooks().postMain = nullptr; }
};

TEST_F(RecRoutes, StateClaimsTheKeyOnlyWithOne) {
  // The rows alternate so that "true" and the missing parameter each have a set claim to clear.
  struct Case {
    const char* on;
    bool claimed;
  } cases[] = {{"1", true}, {"true", false}, {"1", true}, {"", false}, {"0", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(call(handleRecState, c.on), (Json{{"ok", true}}));
    EXPECT_EQ(recKeyClaimed().load(), c.claimed) << c.on;
  }
}

TEST_F(RecRoutes, StartPostsToTheMainThreadAndAnswersTheStateBefore) {
  httplib::Request req;
  httplib::Response res;
  Call c{req, res};
  handleRecStart(c);
  EXPECT_EQ(res.body, R"({"ready":false,"downloading":false,"pct":0,"err":"","encoder":"","recording":false,"secs":0})"
                      "\n");
  // Command 3 is the one recMsgDecide turns into pageToggle. Nothing handles it here, so the
  // answer still says recording is false.
  EXPECT_EQ(posted, (std::vector<std::pair<unsigned, std::uintptr_t>>{{msgRecCommand, 3}}));
}

TEST_F(RecRoutes, PrepareShowsThePreparationItBegan) {
  // Has to exist before the call, or the event that ends the preparation could be missed.
  test::EventRecorder ev;
  // No ffmpeg and a closed release host: the preparation fails quickly,
  // but the answer was taken while it ran.
  Json first = call(handleRecPrepare);
  EXPECT_EQ(first["downloading"], true);
  EXPECT_EQ(first["err"], "");
  // The preparation ends on its own after the answer, so the test polls for its event and gives up
  // after 30 seconds.
  for (auto t0 = std::chrono::steady_clock::now();
       ev.names().empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30);)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ev.names(), std::vector<std::string>{"rec"});
  Json after = call(handleRecStatus);
  EXPECT_EQ(after["downloading"], false);
  EXPECT_EQ(after["err"].get<std::string>().rfind("download do FFmpeg falhou (", 0), 0u) << after;
}

}  // namespace
}  // namespace qm

// The Windows speech session as the page sees it: generations, liveness,
// phrases handed over once, and the three routes.
#include "dictation/voice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/server.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Drives voiceHub with a clock the test moves by hand and a start callback that only records its
// arguments, so no speech engine runs. Each test plays both sides: it calls start, poll and stop
// as the page would, and set, addLine and finish as a listener would, using the generation number
// the callback recorded. That number ties a listener to its session, and calls that carry an old
// one must change nothing. The route tests reuse the same hub behind a real local HTTP server and
// see its state through JSON.
class VoiceSession : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = std::make_unique<voiceHub>(
        [this](std::uint64_t gen, const std::string& lang) { started.push_back({gen, lang}); },
        [this] { return now; });
  }
  struct Start {
    std::uint64_t gen;
    std::string lang;
  };
  // Stands still unless a test adds to it, so the liveness limits can be checked to the
  // millisecond without sleeping.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1h);
  // One entry for each time the hub asked for a new listener, so its size tells whether a start
  // was taken as new or kept the running one.
  std::vector<Start> started;
  std::unique_ptr<voiceHub> hub;
};

TEST_F(VoiceSession, BeforeAnyStartThePollIsOff) {
  auto a = hub->poll();
  EXPECT_EQ(a.state, "off");
  EXPECT_EQ(a.err, "");
  EXPECT_TRUE(a.lines.empty());
  EXPECT_TRUE(started.empty());
}

TEST_F(VoiceSession, ASecondStartWithTheSameLanguageKeepsTheListenerAndItsPhrases) {
  hub->start("pt-BR");
  ASSERT_EQ(started.size(), 1u);
  std::uint64_t g = started[0].gen;
  EXPECT_EQ(hub->poll().state, "starting");
  hub->set(g, "on", "");
  hub->addLine(g, "uma frase");
  hub->start("pt-BR");
  EXPECT_EQ(started.size(), 1u) << "no second listener while on";
  auto a = hub->poll();
  EXPECT_EQ(a.state, "on");
  EXPECT_EQ(a.lines, std::vector<std::string>{"uma frase"});
  EXPECT_TRUE(hub->poll().lines.empty()) << "each phrase reaches the page once";

  hub->start("en-US");  // another language: a new generation
  ASSERT_EQ(started.size(), 2u);
  // Generations go up by one, and the number alone tells the two listeners apart.
  EXPECT_EQ(started[1].gen, g + 1);
  EXPECT_EQ(started[1].lang, "en-US");
  EXPECT_FALSE(hub->alive(g));
  hub->addLine(g, "atrasada");
  hub->set(g, "error", "velha");
  auto b = hub->poll();
  EXPECT_EQ(b.state, "starting") << "the older listener cannot touch the session";
  EXPECT_TRUE(b.lines.empty());
}

TEST_F(VoiceSession, StopEndsTheGenerationAndDropsLatePhrases) {
  hub->start("pt-BR");
  std::uint64_t g = started[0].gen;
  hub->set(g, "on", "");
  hub->stop();
  // The listener notices a stop late, so its last phrase and its finish arrive under an ended
  // generation. Neither may bring the session back or leave text for the next poll.
  hub->addLine(g, "depois do stop");
  hub->finish(g);
  auto a = hub->poll();
  EXPECT_EQ(a.state, "off");
  EXPECT_EQ(a.err, "");
  EXPECT_TRUE(a.lines.empty());
  EXPECT_FALSE(hub->alive(g));
  hub->start("pt-BR");  // after "off": a new listener
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(VoiceSession, LivenessIsTwentySecondsFromTheLastStartOrPoll) {
  hub->start("pt-BR");
  std::uint64_t g = started[0].gen;
  // One millisecond short of the limit. The poll below restarts the count, so the listener is
  // still alive 39,998 ms after its start.
  now += 19999ms;
  EXPECT_TRUE(hub->alive(g));
  hub->poll();
  now += 19999ms;
  EXPECT_TRUE(hub->alive(g));
  // Now exactly 20,000 ms since the poll, which already counts as dead. The alive call just above
  // did not renew anything: only the page's own calls do, or a listener asking about itself would
  // live forever.
  now += 1ms;
  EXPECT_FALSE(hub->alive(g));
}

TEST_F(VoiceSession, ErrorsStayUntilTheNextStartAndEmptyTextsAddNothing) {
  hub->start("pt-BR");
  std::uint64_t g = started[0].gen;
  hub->addLine(g, "");
  hub->set(g, "error", "00000000 MicrophoneUnavailable");
  hub->set(g, "error", "");  // an empty err keeps the old one
  hub->finish(g);            // a listener in error never turns it "off"
  auto a = hub->poll();
  EXPECT_EQ(a.state, "error");
  EXPECT_EQ(a.err, "00000000 MicrophoneUnavailable");
  EXPECT_TRUE(a.lines.empty());
  hub->stop();
  EXPECT_EQ(hub->poll().state, "off");

  hub->start("pt-BR");
  // Taken from the back because this is the second start of the test; the first listener's number
  // is no longer valid.
  std::uint64_t g2 = started.back().gen;
  hub->set(g2, "error", "x");
  hub->start("pt-BR");  // after "error": a new generation with a clean err
  EXPECT_EQ(started.size(), 3u);
  EXPECT_EQ(hub->poll().err, "");
}

class VoiceRoutes : public VoiceSession {
 protected:
  // The base fixture comes first because the routes need its hub. The port is bound before the
  // client is made, since its number is known only then, and the routes are registered before the
  // server begins to answer.
  void SetUp() override {
    VoiceSession::SetUp();
    auto port = test::bindAnyPort(server);
    ASSERT_TRUE(port) << port.error();
    voiceRoutesOn([this](const std::string& path, Handler h) { server.route(path, std::move(h)); }, *hub);
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  // Ends serving while the hub and the recorded starts, which the handlers use, still exist.
  void TearDown() override { server.stop(); }
  // Adds the session token as the last query parameter: "/api/voice/poll" gets "?t=", while
  // "/api/voice/start?lang=es-ES" already has a query and gets "&t=".
  std::string url(const std::string& path) const {
    return path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + server.token();
  }
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
};

TEST_F(VoiceRoutes, PollAnswersPlainJsonThatIsNeverCached) {
  auto r = cli->Get(url("/api/voice/poll").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  // Compares parsed values, so key order and spacing in the body don't matter, but an extra or
  // absent key fails.
  EXPECT_EQ(Json::parse(r->body), (Json{{"err", ""}, {"lines", Json::array()}, {"state", "off"}}));
}

TEST_F(VoiceRoutes, StartUsesPtBrWithoutALanguageAndStopAnswersOk) {
  auto r = cli->Get(url("/api/voice/start").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}}));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].lang, "pt-BR");
  hub->set(started[0].gen, "on", "");
  // Quotes, angle brackets, an ampersand and a non-ASCII letter must come through the JSON
  // unchanged.
  hub->addLine(started[0].gen, "olá <mesa> & \"fichas\"");
  auto p = Json::parse(cli->Get(url("/api/voice/poll").c_str())->body);
  EXPECT_EQ(p["lines"], Json::array({"olá <mesa> & \"fichas\""}));
  EXPECT_EQ(p["state"], "on");

  // A start is accepted as a POST too, and another language replaces the running listener.
  cli->Post(url("/api/voice/start?lang=es-ES").c_str(), "", "text/plain");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].lang, "es-ES");
  auto s = cli->Get(url("/api/voice/stop").c_str());
  ASSERT_TRUE(s);
  EXPECT_EQ(Json::parse(s->body), (Json{{"ok", true}}));
  EXPECT_EQ(Json::parse(cli->Get(url("/api/voice/poll").c_str())->body)["state"], "off");
}

TEST_F(VoiceRoutes, EveryVoiceRouteSitsBehindTheToken) {
  for (const char* p : {"/api/voice/start", "/api/voice/poll", "/api/voice/stop"}) {
    auto r = cli->Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 403) << p;
    EXPECT_EQ(r->body, "proibido\n");
  }
  // The refusal comes before the handler: the start route was asked for without a token and no
  // listener was requested.
  EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace qm

// The Windows speech listener against objects of our own laid out at the
// runtime's slots, with runtime strings and activation from a test runtime.
#include "dictation/win/voicelisten.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "dictation/vozlog.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- what the fake runtime does, set by each test -------------------------

struct RecSpec {
  // Copied into the operation's status when it is created, so an operation that isn't pending is
  // already finished the first time its status is read.
  int async = 1;         // final AsyncStatus: 1 completed, 2 canceled, 3 error
  HRESULT code = S_OK;   // get_ErrorCode for an error
  int status = 0;        // the result's recognition status
  std::wstring text;     // the result's text
  bool pending = false;  // stays running until cancelled (or released)
  // infoCancel still records the time in cancelAt but leaves the status alone, so a pending
  // operation then ends through Script::release.
  bool ignoreCancel = false;
};

// Apart from the atomic release, a test sets the knobs before its listener starts, because the
// fakes read most of them without a lock.
struct Script {
  HRESULT languageFactory = static_cast<HRESULT>(0x80040154);  // not registered, as under Wine
  HRESULT activate = S_OK;
  bool activateIsRecognizer = true;
  HRESULT timeouts = S_OK;
  HRESULT compileStart = S_OK;
  // Given to both the operation and its result: async and code describe how the operation ended,
  // status what the finished compilation reports. {.async = 3} is a failed operation, {.status =
  // 3} a completed one with a bad outcome.
  RecSpec compile;  // status: the compilation result's status
  HRESULT recognizeStart = S_OK;
  std::deque<RecSpec> recs;  // one per RecognizeAsync; empty: pending until cancelled

  // What the listener did.
  std::mutex mu;
  std::vector<std::wstring> tags;
  std::vector<INT64> initial, end;
  int activations = 0, recognitions = 0, runtimeCalls = 0;
  bool closed = false;
  // The default time_point means no cancel has come yet; the tests compare against it. It holds
  // real steady_clock time, not the hub's hand-moved time.
  std::atomic<Clock::time_point> cancelAt{};
  std::atomic<bool> release{false};  // lets a pending ignoreCancel operation complete
};
// The slot and runtime functions have fixed signatures with no room for test state, so they reach
// the current script through this global. It must point to a live Script for as long as a listener
// runs.
Script* S = nullptr;
std::atomic<int> liveObjects{0}, liveStrings{0};

// --- objects ---------------------------------------------------------------

struct Fake;
using Slot = void*;
// The table pointer has to stay the first member and the struct free of virtual functions: a
// caller takes a Fake* for an interface pointer and reads the table from its first word.
struct Fake {
  Slot* vtbl;
  // Starts at one: the reference belongs to whoever called make, which is why out parameters are
  // filled from make without an addRef.
  std::atomic<long> refs{1};
  int kind;
  Fake* partner = nullptr;  // the recognizer's closable, the operation's info and back
  Fake* result = nullptr;   // what GetResults gives
  RecSpec spec;
  std::atomic<int> status{0};  // an operation's AsyncStatus
  Fake(Slot* v, int k) : vtbl(v), kind(k) { ++liveObjects; }
};
// The values index the tables in make, and kOther + 1 gives their number, so kOther has to stay
// last.
enum Kind { kLangFactory, kLanguage, kRecFactory, kRecognizer, kClosable, kTimeouts, kOp, kInfo, kResult, kOther };

ULONG STDMETHODCALLTYPE addRef(Fake* f) { return ++f->refs; }
ULONG STDMETHODCALLTYPE release(Fake* f) {
  long n = --f->refs;
  if (n == 0) {
    // An operation owns one reference to its result. A caller of getResults holds its own, so the
    // result may outlive the operation.
    if (f->result) release(f->result);
    if (f->kind == kInfo && f->partner) release(f->partner);  // the info holds its operation
    --liveObjects;
    delete f;
  }
  return n;
}
// Fills each slot without a scripted function, so calling one gives a failure code instead of a
// jump through a null pointer.
HRESULT STDMETHODCALLTYPE notImpl(Fake*) { return E_NOTIMPL; }

Fake* make(int kind);

HRESULT STDMETHODCALLTYPE queryInterface(Fake* f, const IID* iid, void** out) {
  *out = nullptr;
  Fake* give = nullptr;
  // The check on kind makes a kOther object refuse this interface. That is how
  // activateIsRecognizer = false leads to E_NOINTERFACE, the 80004002 of the error table.
  if (f->kind == kRecognizer && IsEqualIID(*iid, kIID_ISpeechRecognizer)) give = f;
  if (f->kind == kRecognizer && IsEqualIID(*iid, kIID_IClosable)) {
    // A new object with its own count, whose first reference goes to the caller; hence the return
    // before the addRef below.
    give = make(kClosable);
    *out = give;
    return S_OK;
  }
  if (f->kind == kOp && IsEqualIID(*iid, kIID_IAsyncInfo)) {
    // Each query makes another info, but the status stays in the operation, so all infos of one
    // operation agree. The reference taken here keeps the operation alive until the info is
    // released.
    give = make(kInfo);
    give->partner = f;
    addRef(f);
    *out = give;
    return S_OK;
  }
  if (!give) return E_NOINTERFACE;
  addRef(give);
  *out = give;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE createLanguage(Fake*, rtString tag, void** out) {
  {
    std::lock_guard lk(S->mu);
    // The Windows Runtime represents an empty string by a null handle, so null is recorded as an
    // empty tag.
    S->tags.push_back(tag ? *static_cast<std::wstring*>(tag) : L"");
  }
  *out = make(kLanguage);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE createRecognizer(Fake*, Fake* language, void** out) {
  EXPECT_EQ(language->kind, kLanguage);
  *out = make(kRecognizer);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getTimeouts(Fake*, void** out) {
  *out = nullptr;
  if (FAILED(S->timeouts)) return S->timeouts;
  *out = make(kTimeouts);
  return S_OK;
}
// Takes over the caller's reference to result. A pending operation keeps status 0, which is
// AsyncStatus Started, until infoCancel or infoStatus changes it.
Fake* operation(const RecSpec& spec, Fake* result) {
  Fake* op = make(kOp);
  op->spec = spec;
  op->result = result;
  if (!spec.pending) op->status = spec.async;
  return op;
}
HRESULT STDMETHODCALLTYPE compileAsync(Fake*, void** out) {
  *out = nullptr;
  // Here the call itself fails and no operation exists, unlike compile.async = 3, where the call
  // succeeds and the operation ends in error.
  if (FAILED(S->compileStart)) return S->compileStart;
  Fake* res = make(kResult);
  res->spec = S->compile;
  *out = operation(S->compile, res);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE recognizeAsync(Fake*, void** out) {
  *out = nullptr;
  if (FAILED(S->recognizeStart)) return S->recognizeStart;
  RecSpec spec;
  {
    std::lock_guard lk(S->mu);
    ++S->recognitions;
    if (S->recs.empty()) {
      // With the queue used up the recognition hangs until cancelled, so a test that runs the
      // listener on its own thread must end a script with a status that stops it.
      spec.pending = true;
    } else {
      spec = S->recs.front();
      S->recs.pop_front();
    }
  }
  Fake* res = make(kResult);
  res->spec = spec;
  *out = operation(spec, res);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putInitial(Fake*, INT64 v) {
  std::lock_guard lk(S->mu);
  S->initial.push_back(v);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putEnd(Fake*, INT64 v) {
  std::lock_guard lk(S->mu);
  S->end.push_back(v);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE infoStatus(Fake* info, int* st) {
  Fake* op = info->partner;
  // Release takes effect when the status is next read: the pending operation then takes its
  // scripted final status, even after an ignored cancel.
  if (op->spec.pending && S->release.load()) op->status = op->spec.async;
  *st = op->status.load();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE infoError(Fake* info, HRESULT* code) {
  *code = info->partner->spec.code;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE infoCancel(Fake* info) {
  S->cancelAt = Clock::now();
  // 2 is AsyncStatus Canceled.
  if (!info->partner->spec.ignoreCancel) info->partner->status = 2;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getResults(Fake* op, void** out) {
  addRef(op->result);
  *out = op->result;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE resultStatus(Fake* r, int* st) {
  *st = r->spec.status;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE resultText(Fake* r, rtString* out) {
  // Each call hands out a new string, even for empty text, and the caller has to delete it or the
  // count in TearDown stays above zero.
  ++liveStrings;
  *out = new std::wstring(r->spec.text);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE closeIt(Fake* f) {
  std::lock_guard lk(S->mu);
  S->closed = true;
  return S_OK;
}

Fake* make(int kind) {
  // Every table: IUnknown (0..2), IInspectable (3..5), then the interface's own.
  static Slot tables[kOther + 1][12];
  static std::once_flag once;
  // The tables are shared by all objects and filled on the first make, which may happen on a
  // listener's thread.
  std::call_once(once, [] {
    for (auto& t : tables) {
      t[0] = reinterpret_cast<Slot>(queryInterface);
      t[1] = reinterpret_cast<Slot>(addRef);
      t[2] = reinterpret_cast<Slot>(release);
      for (int i = 3; i < 12; ++i) t[i] = reinterpret_cast<Slot>(notImpl);
    }
    // Slot 6 is an interface's first own method, after the six inherited ones. These numbers must
    // match the slots the listener calls.
    tables[kLangFactory][6] = reinterpret_cast<Slot>(createLanguage);
    tables[kRecFactory][6] = reinterpret_cast<Slot>(createRecognizer);
    tables[kRecognizer][8] = reinterpret_cast<Slot>(getTimeouts);
    tables[kRecognizer][10] = reinterpret_cast<Slot>(compileAsync);
    tables[kRecognizer][11] = reinterpret_cast<Slot>(recognizeAsync);
    tables[kClosable][6] = reinterpret_cast<Slot>(closeIt);
    tables[kTimeouts][7] = reinterpret_cast<Slot>(putInitial);
    tables[kTimeouts][9] = reinterpret_cast<Slot>(putEnd);
    tables[kInfo][7] = reinterpret_cast<Slot>(infoStatus);
    tables[kInfo][8] = reinterpret_cast<Slot>(infoError);
    tables[kInfo][9] = reinterpret_cast<Slot>(infoCancel);
    tables[kOp][8] = reinterpret_cast<Slot>(getResults);
    tables[kResult][6] = reinterpret_cast<Slot>(resultStatus);
    tables[kResult][7] = reinterpret_cast<Slot>(resultText);
  });
  return new Fake(tables[kind], kind);
}

// --- the runtime -----------------------------------------------------------

HRESULT WINAPI roInit(int) { return S_OK; }
void WINAPI roUninit() {}
HRESULT WINAPI createString(const wchar_t* s, UINT32 n, rtString* out) {
  ++S->runtimeCalls;
  ++liveStrings;
  *out = new std::wstring(s, n);
  return S_OK;
}
HRESULT WINAPI deleteString(rtString s) {
  // A null handle is the empty string, so deleting it is allowed and leaves the count alone.
  if (s) {
    --liveStrings;
    delete static_cast<std::wstring*>(s);
  }
  return S_OK;
}
const wchar_t* WINAPI rawBuffer(rtString s, UINT32* n) {
  auto* w = static_cast<std::wstring*>(s);
  *n = static_cast<UINT32>(w->size());
  return w->c_str();
}
HRESULT WINAPI getFactory(rtString cls, const IID& iid, void** out) {
  ++S->runtimeCalls;
  *out = nullptr;
  std::wstring name = *static_cast<std::wstring*>(cls);
  if (name == L"Windows.Globalization.Language") {
    EXPECT_TRUE(IsEqualIID(iid, kIID_ILanguageFactory));
    // This failure is the default in Script; the listener then goes through activate for the
    // system's recognizer instead of createRecognizer.
    if (FAILED(S->languageFactory)) return S->languageFactory;
    *out = make(kLangFactory);
    return S_OK;
  }
  EXPECT_EQ(name, L"Windows.Media.SpeechRecognition.SpeechRecognizer");
  EXPECT_TRUE(IsEqualIID(iid, kIID_ISpeechRecognizerFactory));
  *out = make(kRecFactory);
  return S_OK;
}
HRESULT WINAPI activate(rtString cls, void** out) {
  ++S->runtimeCalls;
  EXPECT_EQ(*static_cast<std::wstring*>(cls), L"Windows.Media.SpeechRecognition.SpeechRecognizer");
  // Counted before the scripted failure, so a failed attempt counts too.
  S->activations++;
  *out = nullptr;
  if (FAILED(S->activate)) return S->activate;
  *out = make(S->activateIsRecognizer ? kRecognizer : kOther);
  return S_OK;
}

voiceRuntime fakeRuntime() {
  voiceRuntime rt;
  rt.loaded = true;
  rt.roInitialize = roInit;
  rt.roUninitialize = roUninit;
  rt.getActivationFactory = getFactory;
  rt.activateInstance = activate;
  rt.createString = createString;
  rt.deleteString = deleteString;
  rt.rawBuffer = rawBuffer;
  return rt;
}

class VoiceListener : public ::testing::Test {
 protected:
  void SetUp() override {
    S = &script;
    liveObjects = 0;
    liveStrings = 0;
    // The hub reads its time from now, which stands still until a test moves it; twenty seconds
    // can pass without waiting.
    hub = std::make_unique<voiceHub>([](std::uint64_t, const std::string&) {}, [this] { return now.load(); });
  }
  void TearDown() override {
    EXPECT_EQ(liveObjects.load(), 0) << "every object released exactly once";
    EXPECT_EQ(liveStrings.load(), 0) << "every runtime string deleted";
    S = nullptr;
  }
  // Starts a session and runs its listener to its end.
  voicePollAnswer listen(const std::string& lang = "pt-BR", voiceRuntime rt = fakeRuntime()) {
    // start comes before gen, so the listener gets the generation of the session just begun.
    hub->start(lang);
    voiceListen(*hub, hub->gen(), lang, rt);
    return hub->poll();
  }
  Script script;
  std::atomic<Clock::time_point> now{Clock::time_point(1h)};
  std::unique_ptr<voiceHub> hub;
};

TEST_F(VoiceListener, FallbackRecognizerTimeoutsAndPhrasesOnce) {
  script.recs = {{.status = 0, .text = L"olá mesa"}, {.status = 0, .text = L""}, {.status = 10}};
  auto a = listen("xx-nada");
  EXPECT_EQ(script.activations, 1) << "the language factory is missing: the system's recognizer";
  // The values are in units of 100 ns: 100000000 is 10 s, and 6500000 below is 0.65 s.
  EXPECT_EQ(script.initial, std::vector<INT64>{100000000});
  EXPECT_EQ(script.end, std::vector<INT64>{6500000});
  EXPECT_EQ(a.lines, std::vector<std::string>{"olá mesa"}) << "an empty phrase adds no line";
  EXPECT_EQ(a.state, "error");
  EXPECT_EQ(a.err, "00000000 MicrophoneUnavailable");
  EXPECT_TRUE(script.closed);
}

TEST_F(VoiceListener, RecognizerForTheLanguageTag) {
  script.languageFactory = S_OK;
  script.recs = {{.status = 5}};  // UserCanceled: ends, the state stays as it was
  auto a = listen("pt-BR");
  EXPECT_EQ(script.activations, 0);
  EXPECT_EQ(script.tags, std::vector<std::wstring>{L"pt-BR"});
  EXPECT_EQ(a.state, "on");
  EXPECT_EQ(a.err, "");
  EXPECT_TRUE(script.closed);
}

TEST_F(VoiceListener, NonFatalStatusesGoOnListening) {
  // Eight statuses that go on listening plus the final 5 make the nine recognitions expected
  // below.
  for (int st : {0, 2, 3, 6, 7, 8, 11, 42}) script.recs.push_back({.status = st});
  script.recs.push_back({.status = 5});
  auto a = listen();
  EXPECT_EQ(script.recognitions, 9);
  EXPECT_EQ(a.state, "on");
  EXPECT_EQ(a.err, "");
}

TEST_F(VoiceListener, FatalStatusesAndFailingCallsGiveTheirErrors) {
  struct Case {
    std::function<void(Script&)> set;
    const char* err;
  } cases[] = {
      {[](Script& s) { s.recs = {{.status = 1}}; }, "00000000 TopicLanguageNotSupported"},
      {[](Script& s) { s.recs = {{.status = 4}}; }, "00000000 AudioQualityFailure"},
      {[](Script& s) { s.recs = {{.status = 9}}; }, "00000000 NetworkFailure"},
      {[](Script& s) { s.activate = E_FAIL; }, "80004005 não consegui ligar o reconhecimento de fala"},
      {[](Script& s) { s.activateIsRecognizer = false; }, "80004002 reconhecimento de fala indisponível"},
      {[](Script& s) { s.compileStart = E_NOTIMPL; }, "80004001 compile"},
      {[](Script& s) { s.compile = {.async = 3, .code = static_cast<HRESULT>(0x80070005)}; }, "80070005 compile"},
      {[](Script& s) { s.compile = {.status = 3}; }, "80045503 compile GrammarCompilationFailure"},
      {[](Script& s) { s.compile = {.status = 12}; }, "80045503 compile 12"},
      {[](Script& s) { s.recognizeStart = E_NOTIMPL; }, "80004001 ouvir"},
      {[](Script& s) { s.recs = {{.async = 3, .code = static_cast<HRESULT>(0x8004503A)}}; }, "8004503A ouvir"},
  };
  for (auto& c : cases) {
    // A fresh script per case keeps one case's failures and queue out of the next.
    Script fresh;
    S = &fresh;
    c.set(fresh);
    hub->start("pt-BR");
    voiceListen(*hub, hub->gen(), "pt-BR", fakeRuntime());
    auto a = hub->poll();
    EXPECT_EQ(a.state, "error") << c.err;
    EXPECT_EQ(a.err, c.err);
    hub->stop();
  }
  // The last fresh script is gone by now, so S goes back to the fixture's.
  S = &script;
}

TEST_F(VoiceListener, WithoutTheRuntimeAndWithAZeroInTheTag) {
  voiceRuntime none;
  auto a = listen("pt-BR", none);
  EXPECT_EQ(a.state, "error");
  EXPECT_EQ(a.err, "este Windows não tem o reconhecimento de fala");
  hub->stop();

  std::vector<std::string> lines;
  script.recs = {{.status = 5}};  // were the tag passed on, the listener would end here, "on"
  vozLogOn();
  logSetHook([&](const std::string& l) { lines.push_back(l); });
  // The explicit length 5 keeps the zero and the letters after it; a plain literal would end at
  // "pt".
  a = listen(std::string("pt\0BR", 5));
  // The hook refers to the local lines, so it is removed before the ASSERT below can leave the
  // test.
  logSetHook(nullptr);
  EXPECT_EQ(a.state, "error");
  EXPECT_EQ(a.err, "falha interna: idioma com caractere nulo");
  EXPECT_EQ(script.runtimeCalls, 0) << "refused before any runtime call";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(9), "ditado: pane idioma com caractere nulo\n");
}

TEST_F(VoiceListener, TwentySecondsWithoutAPollCancelTheRecognition) {
  script.timeouts = E_NOTIMPL;  // as under Wine: skipped
  hub->start("pt-BR");
  std::uint64_t g = hub->gen();
  std::thread t([&] { voiceListen(*hub, g, "pt-BR", fakeRuntime()); });
  while (hub->state() != "on") std::this_thread::sleep_for(5ms);
  // The recognition is pending; the page stops polling.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(script.cancelAt.load(), Clock::time_point{}) << "no cancel while polled";
  // Taken before the hub's time moves, so the cancel can't appear to come earlier than its cause.
  auto moved = Clock::now();
  now = now.load() + 20s;
  t.join();
  auto took = script.cancelAt.load() - moved;
  EXPECT_GE(took, 0ms);
  EXPECT_LT(took, 40ms + 200ms) << "within one polling period (and a margin)";
  EXPECT_EQ(hub->state(), "off");
  EXPECT_TRUE(script.initial.empty());
  EXPECT_TRUE(script.closed);
}

TEST_F(VoiceListener, AnOlderGenerationsLatePhraseIsDropped) {
  script.recs = {{.status = 0, .text = L"tarde demais", .pending = true, .ignoreCancel = true}};
  hub->start("pt-BR");
  std::uint64_t g = hub->gen();
  std::thread t([&] { voiceListen(*hub, g, "pt-BR", fakeRuntime()); });
  while (hub->state() != "on") std::this_thread::sleep_for(5ms);
  hub->start("en-US");  // a new generation; the old listener's operation ignores the cancel
  while (script.cancelAt.load() == Clock::time_point{}) std::this_thread::sleep_for(5ms);
  // Released after the cancel was seen, so the phrase completes when its generation is already
  // outdated.
  script.release = true;
  t.join();
  auto a = hub->poll();
  EXPECT_TRUE(a.lines.empty());
  // No listener was run for the second session, so nothing moves it on from "starting".
  EXPECT_EQ(a.state, "starting") << "the new generation's state";
}

}  // namespace
}  // namespace qm

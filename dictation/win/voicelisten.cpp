/*
 * Runs one listening session against the Windows speech recognizer, calling its runtime objects
 * through numbered function-table slots. A detached thread loads the runtime functions, creates a
 * recognizer, compiles its constraints and then recognizes phrase after phrase, passing text and
 * state to the hub under its generation number. The hub's alive answer is the only stop signal: it
 * is asked between phrases and while an operation is awaited. Objects are released by hand or by
 * small owner structs, and exceptions end up as the hub's "error" state.
 */
#include "dictation/win/voicelisten.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/thread.h"
#include "common/utf.h"
#include "common/win/win32.h"
#include "dictation/vozlog.h"

namespace qm {

const IID kIID_ILanguageFactory = {0x9B0252AC, 0x0C27, 0x44F8, {0xB7, 0x92, 0x97, 0x93, 0xFB, 0x66, 0xC6, 0x3E}};
const IID kIID_ISpeechRecognizerFactory = {0x60C488DD, 0x7FB8, 0x4033, {0xAC, 0x70, 0xD0, 0x46, 0xF6, 0x48, 0x18, 0xE1}};
const IID kIID_ISpeechRecognizer = {0x0BC3C9CB, 0xC26A, 0x40F2, {0xAE, 0xB5, 0x80, 0x96, 0xB2, 0xE4, 0x80, 0x73}};
const IID kIID_IAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIID_IClosable = {0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};

namespace {

// Slots of the function tables (0..5: IUnknown and IInspectable).
constexpr int kQueryInterface = 0, kRelease = 2;
// A slot number has meaning only on its own interface: 8 is kGetTimeouts on the recognizer,
// kAsyncErrorCode on the async info and kGetResults on the operation. Calling a slot on the wrong
// pointer runs a different function.
constexpr int kCreateLanguage = 6, kCreateRecognizer = 6;
constexpr int kGetTimeouts = 8, kCompileConstraintsAsync = 10, kRecognizeAsync = 11;
constexpr int kPutInitialSilence = 7, kPutEndSilence = 9;
constexpr int kResultStatus = 6, kResultText = 7;
constexpr int kAsyncStatus = 7, kAsyncErrorCode = 8, kAsyncCancel = 9;
constexpr int kGetResults = 8;
constexpr int kClose = 6;

constexpr INT64 kInitialSilence = 100000000;  // 10 s in units of 100 ns
constexpr INT64 kEndSilence = 6500000;        // 0.65 s
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);
constexpr HRESULT kGrammarFailed = static_cast<HRESULT>(0x80045503);
constexpr int RO_INIT_MULTITHREADED_ = 1;

// Only the values this code tests; voiceStatusName covers the rest of the range.
enum status {
  Success = 0,
  TopicLanguageNotSupported = 1,
  AudioQualityFailure = 4,
  UserCanceled = 5,
  NetworkFailure = 9,
  MicrophoneUnavailable = 10
};

// Puts eight hex digits before the text: kCancelled with "ouvir" gives "800704C7 ouvir".
std::string coded(HRESULT code, const std::string& what) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(code));
  return std::string(buf) + " " + what;
}

void comRelease(void* obj) {
  if (obj) comCall(obj, kRelease);
}

// A successful query adds a reference, so the caller must release the result as well as obj.
void* comQI(void* obj, const IID& iid) {
  if (!obj) return nullptr;
  void* out = nullptr;
  if (FAILED(comCall(obj, kQueryInterface, &iid, &out))) return nullptr;
  return out;
}

// A runtime string of text; deleted by its owner.
class hstr {
 public:
  hstr(const voiceRuntime& rt, const std::string& text) : rt_(rt) {
    std::wstring w = wide(text);
    // A null handle is the runtime's valid form of an empty string, so a failed creation reads as
    // empty text.
    if (FAILED(rt.createString(w.c_str(), static_cast<UINT32>(w.size()), &s_))) s_ = nullptr;
  }
  ~hstr() {
    if (s_) rt_.deleteString(s_);
  }
  hstr(const hstr&) = delete;
  hstr& operator=(const hstr&) = delete;
  rtString get() const { return s_; }

 private:
  const voiceRuntime& rt_;
  rtString s_ = nullptr;
};

// Copies the text out and leaves s with the caller, who still has to delete it.
std::string hstrGo(const voiceRuntime& rt, rtString s) {
  if (!s) return "";
  UINT32 n = 0;
  const wchar_t* p = rt.rawBuffer(s, &n);
  return p && n ? narrow(std::wstring_view(p, n)) : "";
}

// The caller owns the returned factory. The pointer is null whenever the HRESULT reports failure.
std::pair<void*, HRESULT> rtFactory(const voiceRuntime& rt, const char* name, const IID& iid) {
  hstr cls(rt, name);
  void* f = nullptr;
  HRESULT hr = rt.getActivationFactory(cls.get(), iid, &f);
  return {SUCCEEDED(hr) ? f : nullptr, hr};
}

// Waits for an asynchronous operation by polling its status; asks for its
// cancellation once when cancelled() says so.
template <class CancelTest>
std::pair<void*, HRESULT> rtAwait(const voiceRuntime& rt, void* op, CancelTest cancelled) {
  // Status, error code and cancellation belong to this second interface, while the results are
  // fetched from op itself. Only info is released here; op stays with the caller.
  void* info = comQI(op, kIID_IAsyncInfo);
  if (!info) return {nullptr, E_NOINTERFACE};
  bool asked = false;
  for (;;) {
    int st = 0;
    HRESULT hr = comCall(info, kAsyncStatus, &st);
    if (FAILED(hr)) {
      comRelease(info);
      return {nullptr, hr};
    }
    if (st == 1) break;  // Completed
    if (st == 2) {       // Canceled
      comRelease(info);
      return {nullptr, kCancelled};
    }
    if (st == 3) {  // Error
      HRESULT code = 0;
      comCall(info, kAsyncErrorCode, &code);
      comRelease(info);
      return {nullptr, code};
    }
    // Asking does not leave the loop: the operation is awaited until it reports an end itself, and
    // it may still complete and deliver a result.
    if (!asked && cancelled()) {
      comCall(info, kAsyncCancel);
      asked = true;
    }
    std::this_thread::sleep_for(rt.pollPeriod);  // the runtime is polled, never called back
  }
  comRelease(info);
  void* result = nullptr;
  HRESULT hr = comCall(op, kGetResults, &result);
  if (FAILED(hr)) return {nullptr, hr};
  return {result, S_OK};
}

// Recognizer for the tag through the language factory; null when any step fails.
void* recognizerFor(const voiceRuntime& rt, const std::string& lang) {
  auto [lf, hr] = rtFactory(rt, "Windows.Globalization.Language", kIID_ILanguageFactory);
  if (FAILED(hr) || !lf) return nullptr;
  void* language = nullptr;
  {
    // The block deletes the tag string as soon as the language object has been made.
    hstr tag(rt, lang);
    hr = comCall(lf, kCreateLanguage, tag.get(), &language);
  }
  comRelease(lf);
  if (FAILED(hr) || !language) return nullptr;
  void* rec = nullptr;
  auto [rf, hr2] = rtFactory(rt, "Windows.Media.SpeechRecognition.SpeechRecognizer", kIID_ISpeechRecognizerFactory);
  if (SUCCEEDED(hr2) && rf) {
    void* obj = nullptr;
    HRESULT hr3 = comCall(rf, kCreateRecognizer, language, &obj);
    comRelease(rf);
    if (SUCCEEDED(hr3) && obj) {
      // The query takes its own reference, so obj can be released whether or not it succeeds.
      rec = comQI(obj, kIID_ISpeechRecognizer);
      comRelease(obj);
    }
  }
  comRelease(language);
  return rec;
}

// Closes and releases the recognizer when the listener ends.
struct recognizerOwner {
  void* rec = nullptr;
  ~recognizerOwner() {
    if (!rec) return;
    // Closing explicitly shuts the recognizer down even if another reference to it were still
    // open.
    if (void* c = comQI(rec, kIID_IClosable)) {
      comCall(c, kClose);
      comRelease(c);
    }
    comRelease(rec);
  }
};

struct roOwner {
  const voiceRuntime& rt;
  bool on = false;
  ~roOwner() {
    if (on) rt.roUninitialize();
  }
};

void listen(voiceHub& hub, std::uint64_t gen, const std::string& lang, const voiceRuntime& rt) {
  // The exception is turned into the "error" state by voiceListen.
  if (lang.find('\0') != std::string::npos) throw std::runtime_error("idioma com caractere nulo");
  if (!rt.loaded) return hub.set(gen, "error", "este Windows não tem o reconhecimento de fala");
  // Declared before rec, so it is destroyed after it: the recognizer is released while the runtime
  // is still initialized.
  roOwner ro{rt};
  // Only a successful initialization may be balanced by an uninitialize. Listening is attempted
  // either way.
  ro.on = SUCCEEDED(rt.roInitialize(RO_INIT_MULTITHREADED_));

  recognizerOwner rec;
  rec.rec = recognizerFor(rt, lang);
  if (!rec.rec) {
    // The system's speech language.
    void* inst = nullptr;
    HRESULT hr;
    {
      hstr cls(rt, "Windows.Media.SpeechRecognition.SpeechRecognizer");
      hr = rt.activateInstance(cls.get(), &inst);
    }
    if (FAILED(hr) || !inst) {
      comRelease(inst);
      return hub.set(gen, "error", coded(hr, "não consegui ligar o reconhecimento de fala"));
    }
    rec.rec = comQI(inst, kIID_ISpeechRecognizer);
    comRelease(inst);
    if (!rec.rec) return hub.set(gen, "error", coded(E_NOINTERFACE, "reconhecimento de fala indisponível"));
  }

  void* timeouts = nullptr;
  // The timeouts are optional: if they cannot be reached, the recognizer keeps its own.
  if (SUCCEEDED(comCall(rec.rec, kGetTimeouts, &timeouts)) && timeouts) {
    comCall(timeouts, kPutInitialSilence, kInitialSilence);
    comCall(timeouts, kPutEndSilence, kEndSilence);
    comRelease(timeouts);
  }

  auto gone = [&hub, gen] { return !hub.alive(gen); };
  void* op = nullptr;
  // The recognizer requires its constraints to be compiled before the first recognition, even when
  // none were added.
  HRESULT hr = comCall(rec.rec, kCompileConstraintsAsync, &op);
  if (FAILED(hr) || !op) return hub.set(gen, "error", coded(FAILED(hr) ? hr : E_POINTER, "compile"));
  auto [compiled, code] = rtAwait(rt, op, gone);
  comRelease(op);
  if (code != S_OK) {
    // Once the generation is no longer alive, a cancelled wait is the expected end and no error is
    // shown.
    if (hub.alive(gen)) hub.set(gen, "error", coded(code, "compile"));
    return;
  }
  int st = 0;
  comCall(compiled, kResultStatus, &st);
  comRelease(compiled);
  // The operation can complete and still carry a bad status: 3 is reported as "80045503 compile
  // GrammarCompilationFailure".
  if (st != Success) return hub.set(gen, "error", coded(kGrammarFailed, "compile " + voiceStatusName(st)));

  hub.set(gen, "on", "");
  // Each pass is one recognition, ending with a phrase, a silence or a cancellation.
  while (hub.alive(gen)) {
    op = nullptr;
    hr = comCall(rec.rec, kRecognizeAsync, &op);
    if (FAILED(hr) || !op) return hub.set(gen, "error", coded(FAILED(hr) ? hr : E_POINTER, "ouvir"));
    auto [result, rcode] = rtAwait(rt, op, gone);
    comRelease(op);
    if (rcode != S_OK) {
      // Same rule as for compiling: a failure after the session has ended leads to finish, not to
      // "error".
      if (!hub.alive(gen)) break;
      return hub.set(gen, "error", coded(rcode, "ouvir"));
    }
    st = 0;
    comCall(result, kResultStatus, &st);
    if (st == Success) {
      rtString text = nullptr;
      if (SUCCEEDED(comCall(result, kResultText, &text))) {
        std::string t = hstrGo(rt, text);
        // The recognizer handed this string over, so it is deleted here, after its text was
        // copied.
        if (text) rt.deleteString(text);
        hub.addLine(gen, t);
      }
    }
    // Released before the switch because several cases return from there.
    comRelease(result);
    switch (st) {
      case TopicLanguageNotSupported:
      case AudioQualityFailure:
      case NetworkFailure:
      case MicrophoneUnavailable:
        return hub.set(gen, "error", coded(0, voiceStatusName(st)));
      case UserCanceled:
        return;
      // Other outcomes, such as TimeoutExceeded (7) after silence, just start the next
      // recognition.
      default:
        break;
    }
  }
  hub.finish(gen);
}

}  // namespace

// The table is indexed by the status value, so its order must not change: 5 gives "UserCanceled",
// while 11 is outside and gives "11".
std::string voiceStatusName(int status) {
  static const char* names[] = {"Success",        "TopicLanguageNotSupported", "GrammarLanguageMismatch",
                                "GrammarCompilationFailure", "AudioQualityFailure", "UserCanceled",
                                "Unknown",        "TimeoutExceeded",           "PauseLimitExceeded",
                                "NetworkFailure", "MicrophoneUnavailable"};
  if (status >= 0 && status <= 10) return names[status];
  return std::to_string(status);
}

// When a handler here runs, unwinding has already released the recognizer owned by listen.
void voiceListen(voiceHub& hub, std::uint64_t gen, const std::string& lang, const voiceRuntime& rt) {
  try {
    listen(hub, gen, lang, rt);
  } catch (const std::exception& e) {
    vozLog("ditado: pane", e.what());
    hub.set(gen, "error", std::string("falha interna: ") + e.what());
  } catch (...) {
    vozLog("ditado: pane", "desconhecida");
    hub.set(gen, "error", "falha interna: desconhecida");
  }
}

voiceRuntime systemVoiceRuntime() {
  voiceRuntime rt;
  const wchar_t* dll = L"combase.dll";
  rt.roInitialize = probe<decltype(rt.roInitialize)>(dll, "RoInitialize");
  rt.roUninitialize = probe<decltype(rt.roUninitialize)>(dll, "RoUninitialize");
  rt.getActivationFactory = probe<decltype(rt.getActivationFactory)>(dll, "RoGetActivationFactory");
  rt.activateInstance = probe<decltype(rt.activateInstance)>(dll, "RoActivateInstance");
  rt.createString = probe<decltype(rt.createString)>(dll, "WindowsCreateString");
  rt.deleteString = probe<decltype(rt.deleteString)>(dll, "WindowsDeleteString");
  rt.rawBuffer = probe<decltype(rt.rawBuffer)>(dll, "WindowsGetStringRawBuffer");
  // All or nothing: the code above calls these pointers without testing them and relies on this
  // one flag.
  rt.loaded = rt.roInitialize && rt.roUninitialize && rt.getActivationFactory && rt.activateInstance &&
              rt.createString && rt.deleteString && rt.rawBuffer;
  return rt;
}

// The thread keeps a reference to hub, which must outlive it, but its own copy of lang.
void voiceStartSystemListener(voiceHub& hub, std::uint64_t gen, const std::string& lang) {
  // An operating-system thread of its own for the listener's whole life: the
  // runtime objects it makes are used only there.
  startDetached([&hub, gen, lang] {
    try {
      // The temporary runtime table lives until voiceListen returns, so the references its helpers
      // keep stay valid.
      voiceListen(hub, gen, lang, systemVoiceRuntime());
    } catch (...) {
      // Also covers an exception thrown while voiceListen is reporting another one.
      vozLog("ditado: pane", "desconhecida");
    }
  });
}

}  // namespace qm

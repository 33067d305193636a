#pragma once
// The Windows speech listener: drives the runtime classes
// Windows.Globalization.Language and Windows.Media.SpeechRecognition.
// SpeechRecognizer through their function tables by slot, and reports to the
// session hub. The runtime's entry points come through voiceRuntime, so tests
// can hand it objects of their own laid out at the same slots.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "dictation/voice.h"

namespace qm {

// A runtime string (HSTRING) as the entry points below take it.
using rtString = void*;

struct voiceRuntime {
  bool loaded = false;  // combase.dll and its entry points are present
  HRESULT(WINAPI* roInitialize)(int type) = nullptr;
  void(WINAPI* roUninitialize)() = nullptr;
  HRESULT(WINAPI* getActivationFactory)(rtString classId, const IID& iid, void** factory) = nullptr;
  HRESULT(WINAPI* activateInstance)(rtString classId, void** instance) = nullptr;
  HRESULT(WINAPI* createString)(const wchar_t* text, UINT32 length, rtString* out) = nullptr;
  HRESULT(WINAPI* deleteString)(rtString s) = nullptr;
  const wchar_t*(WINAPI* rawBuffer)(rtString s, UINT32* length) = nullptr;
  std::chrono::milliseconds pollPeriod{40};  // of asynchronous operations
};

// combase.dll's entry points (loaded from System32), or loaded = false.
voiceRuntime systemVoiceRuntime();

// The listener's body for generation gen: runs until the generation is no
// longer wanted, the recognizer fails or the user cancels. Catches every
// internal failure itself.
void voiceListen(voiceHub& hub, std::uint64_t gen, const std::string& lang, const voiceRuntime& rt);

// The text of a recognition status (0..10), or its decimal number.
std::string voiceStatusName(int status);

// The runtime's interface identifiers the listener asks for.
extern const IID kIID_ILanguageFactory;
extern const IID kIID_ISpeechRecognizerFactory;
extern const IID kIID_ISpeechRecognizer;
extern const IID kIID_IAsyncInfo;
extern const IID kIID_IClosable;

}  // namespace qm

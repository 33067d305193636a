#pragma once
// The microphone through the Windows wave input, reached through a table of
// the calls it makes, so that tests can drive it with a scripted device.
#include <windows.h>
#include <mmsystem.h>

#include "dictation/mic.h"

namespace qm {

struct waveInApi {
  UINT(WINAPI* getNumDevs)();
  MMRESULT(WINAPI* open)(LPHWAVEIN, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
  MMRESULT(WINAPI* prepareHeader)(HWAVEIN, LPWAVEHDR, UINT);
  MMRESULT(WINAPI* addBuffer)(HWAVEIN, LPWAVEHDR, UINT);
  MMRESULT(WINAPI* start)(HWAVEIN);
  MMRESULT(WINAPI* reset)(HWAVEIN);
  MMRESULT(WINAPI* unprepareHeader)(HWAVEIN, LPWAVEHDR, UINT);
  MMRESULT(WINAPI* close)(HWAVEIN);
  // Fixed memory the device may write into while it holds a buffer.
  HGLOBAL(WINAPI* alloc)(UINT, SIZE_T);
  HGLOBAL(WINAPI* free)(HGLOBAL);
};

// The calls of winmm.dll, bound by name; nullopt when the library or one of
// its calls is missing.
const waveInApi* winmmApi();

// Opens and starts the default recording device through api.
Result<std::unique_ptr<vozFonte>> vozMicOpenWith(const waveInApi& api);

}  // namespace qm

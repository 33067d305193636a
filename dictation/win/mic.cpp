#include <atomic>
#include <cstring>
#include <mutex>

#include "dictation/win/wavein.h"
#include "common/win/win32.h"

namespace qm {

namespace {

constexpr int kBuffers = 10;
constexpr DWORD kBufferBytes = 3200;  // 1,600 samples, 100 ms
constexpr UINT kHdrSize = 48;
static_assert(sizeof(WAVEHDR) == kHdrSize, "the platform's WAVEHDR");
static_assert(sizeof(WAVEFORMATEX) == 18, "the platform's WAVEFORMATEX");

// dwFlags is written by the device from its own thread while a buffer is
// queued: read it with acquire ordering, so the recorded bytes it announces
// are seen too.
DWORD flagsOf(WAVEHDR* h) { return std::atomic_ref<DWORD>(h->dwFlags).load(std::memory_order_acquire); }

class vozMic final : public vozFonte {
 public:
  explicit vozMic(const waveInApi& api) : api_(api) {}
  ~vozMic() override { Close(); }

  // Takes the opened device and queues and starts its buffers; on failure
  // everything is closed and freed again.
  Result<void> start(HWAVEIN h);
  leitura Read() override;
  void Close() override;

 private:
  const waveInApi& api_;
  HWAVEIN h_ = nullptr;
  WAVEHDR* hdrs_[kBuffers] = {};
  char* datas_[kBuffers] = {};
  bool open_ = false;
  // The oldest buffer still queued with the device: the device gives buffers
  // back in the order they were queued, so they are taken in that order too,
  // across the wrap from 9 to 0.
  int next_ = 0;
};

// A fixed, zeroed block from the table's allocator, freed on every way out
// unless released.
struct FixedBlock {
  const waveInApi& api;
  void* p;
  FixedBlock(const waveInApi& a, SIZE_T n) : api(a), p(a.alloc(GPTR, n)) {}
  ~FixedBlock() {
    if (p) api.free(p);
  }
  FixedBlock(const FixedBlock&) = delete;
  FixedBlock& operator=(const FixedBlock&) = delete;
};

}  // namespace

Result<std::unique_ptr<vozFonte>> vozMicOpenWith(const waveInApi& api) {
  if (api.getNumDevs() == 0) return fail("nenhum microfone encontrado — conecte um microfone e tente de novo");
  // The format and the handle go to the device in memory of their own; both
  // are released when this returns, whatever the outcome.
  FixedBlock fmtBlock(api, 18);
  FixedBlock handleBlock(api, 8);
  if (!fmtBlock.p || !handleBlock.p) return fail("memória insuficiente");
  auto* fmt = static_cast<WAVEFORMATEX*>(fmtBlock.p);
  fmt->wFormatTag = WAVE_FORMAT_PCM;
  fmt->nChannels = 1;
  fmt->nSamplesPerSec = 16000;
  fmt->nAvgBytesPerSec = 32000;
  fmt->nBlockAlign = 2;
  fmt->wBitsPerSample = 16;
  fmt->cbSize = 0;
  auto* handle = static_cast<HWAVEIN*>(handleBlock.p);
  MMRESULT r = api.open(handle, WAVE_MAPPER, fmt, 0, 0, CALLBACK_NULL);
  if (r != MMSYSERR_NOERROR) return fail(mmErr("abrir", r));
  auto mic = std::make_unique<vozMic>(api);
  if (auto s = mic->start(*handle); !s) return fail(s.error());
  return std::unique_ptr<vozFonte>(std::move(mic));
}

Result<void> vozMic::start(HWAVEIN h) {
  h_ = h;
  open_ = true;
  for (int i = 0; i < kBuffers; ++i) {
    datas_[i] = static_cast<char*>(api_.alloc(GPTR, kBufferBytes));
    hdrs_[i] = static_cast<WAVEHDR*>(api_.alloc(GPTR, kHdrSize));
    if (!datas_[i] || !hdrs_[i]) {
      Close();
      return fail("memória insuficiente para o microfone");
    }
    hdrs_[i]->lpData = datas_[i];
    hdrs_[i]->dwBufferLength = kBufferBytes;
    if (MMRESULT r = api_.prepareHeader(h_, hdrs_[i], kHdrSize); r != MMSYSERR_NOERROR) {
      Close();
      return fail(mmErr("preparar", r));
    }
    if (MMRESULT r = api_.addBuffer(h_, hdrs_[i], kHdrSize); r != MMSYSERR_NOERROR) {
      Close();
      return fail(mmErr("buffer", r));
    }
  }
  if (MMRESULT r = api_.start(h_); r != MMSYSERR_NOERROR) {
    Close();
    return fail(mmErr("começar", r));
  }
  return {};
}

vozFonte::leitura vozMic::Read() {
  leitura out;
  if (!open_) {
    out.err = "microfone fechado";
    return out;
  }
  // At most one round of the ring: a buffer queued again in this call is not
  // taken again before the next.
  for (int k = 0; k < kBuffers; ++k) {
    WAVEHDR* h = hdrs_[next_];
    if (!(flagsOf(h) & WHDR_DONE)) break;
    DWORD n = h->dwBytesRecorded;
    if (n > kBufferBytes) n = kBufferBytes;
    const auto* bytes = reinterpret_cast<const unsigned char*>(h->lpData);
    size_t first = out.samples.size();
    out.samples.resize(first + n / 2);
    for (DWORD i = 0; i + 1 < n; i += 2) {
      auto v = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
      out.samples[first + i / 2] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    h->dwBytesRecorded = 0;
    std::atomic_ref<DWORD>(h->dwFlags).fetch_and(~static_cast<DWORD>(WHDR_DONE), std::memory_order_relaxed);
    next_ = (next_ + 1) % kBuffers;
    if (MMRESULT r = api_.addBuffer(h_, h, kHdrSize); r != MMSYSERR_NOERROR) {
      out.err = mmErr("continuar", r);
      return out;
    }
  }
  return out;
}

void vozMic::Close() {
  if (open_) {
    // The device hands every queued buffer back before they are released.
    api_.reset(h_);
    for (WAVEHDR* h : hdrs_)
      if (h) api_.unprepareHeader(h_, h, kHdrSize);
    api_.close(h_);
    open_ = false;
  }
  for (int i = 0; i < kBuffers; ++i) {
    if (hdrs_[i]) api_.free(hdrs_[i]);
    if (datas_[i]) api_.free(datas_[i]);
    hdrs_[i] = nullptr;
    datas_[i] = nullptr;
  }
}

const waveInApi* winmmApi() {
  static const waveInApi* api = []() -> const waveInApi* {
    static waveInApi a{};
    a.getNumDevs = probe<decltype(a.getNumDevs)>(L"winmm.dll", "waveInGetNumDevs");
    a.open = probe<decltype(a.open)>(L"winmm.dll", "waveInOpen");
    a.prepareHeader = probe<decltype(a.prepareHeader)>(L"winmm.dll", "waveInPrepareHeader");
    a.addBuffer = probe<decltype(a.addBuffer)>(L"winmm.dll", "waveInAddBuffer");
    a.start = probe<decltype(a.start)>(L"winmm.dll", "waveInStart");
    a.reset = probe<decltype(a.reset)>(L"winmm.dll", "waveInReset");
    a.unprepareHeader = probe<decltype(a.unprepareHeader)>(L"winmm.dll", "waveInUnprepareHeader");
    a.close = probe<decltype(a.close)>(L"winmm.dll", "waveInClose");
    a.alloc = GlobalAlloc;
    a.free = GlobalFree;
    if (!a.getNumDevs || !a.open || !a.prepareHeader || !a.addBuffer || !a.start || !a.reset ||
        !a.unprepareHeader || !a.close)
      return nullptr;
    return &a;
  }();
  return api;
}

Result<std::unique_ptr<vozFonte>> vozMicOpen() {
  const waveInApi* api = winmmApi();
  if (!api) return fail("este Windows não tem a biblioteca de áudio");
  return vozMicOpenWith(*api);
}

}  // namespace qm

// The microphone against a scripted wave-input device: the table of calls is
// replaced by one that records what the microphone asks and hands buffers
// back as the device would, from a thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictation/win/wavein.h"

namespace qm {
namespace {

// Stands in for the Windows wave-input calls: the first fields choose what the device answers and
// which call fails, the rest record what the microphone did. The calls are plain function pointers
// with no room for context, so the fakes reach the current script through the global sc, which
// must be set before the microphone is opened. Opening queues buffers, deliver fills the oldest
// one and marks it done, and Read converts it and queues it again. Tests then check the samples,
// the order of calls and the memory blocks still allocated.
struct Script {
  UINT devices = 1;
  MMRESULT openResult = MMSYSERR_NOERROR;
  // The counters start at 0 and only grow, so -1 matches no call and means no failure.
  int failPrepareAt = -1;  // header index
  MMRESULT prepareResult = 0;
  int failAddAt = -1;  // call number, counted from 0
  MMRESULT addResult = 0;
  MMRESULT startResult = MMSYSERR_NOERROR;
  int failAllocAt = -1;  // call number, counted from 0

  // What the microphone did.
  std::string calls;  // one letter per call: n o p a s r u c
  int adds = 0, allocs = 0, prepares = 0, unprepares = 0;
  // Blocks allocated and not yet freed; it must be empty once the microphone is closed or an open
  // has failed.
  std::set<HGLOBAL> live;
  // Buffers the device holds, oldest first. Real devices fill them in this order, and Read depends
  // on it.
  std::deque<WAVEHDR*> queued;
  WAVEFORMATEX fmt{};
  UINT deviceId = 0;
  // This and the flags below start at values the microphone should not pass, so an open that never
  // recorded them can't look right by chance.
  DWORD_PTR callback = 1;
  DWORD openFlags = 99;
  UINT allocFlags = 0;
};
Script* sc = nullptr;
// An arbitrary value that is only compared, never dereferenced.
const HWAVEIN kHandle = reinterpret_cast<HWAVEIN>(0x5150);

UINT WINAPI fakeNumDevs() {
  sc->calls += 'n';
  return sc->devices;
}
MMRESULT WINAPI fakeOpen(LPHWAVEIN h, UINT id, LPCWAVEFORMATEX f, DWORD_PTR cb, DWORD_PTR, DWORD flags) {
  sc->calls += 'o';
  sc->deviceId = id;
  sc->fmt = *f;
  sc->callback = cb;
  sc->openFlags = flags;
  if (sc->openResult) return sc->openResult;
  *h = kHandle;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakePrepare(HWAVEIN h, LPWAVEHDR hdr, UINT size) {
  sc->calls += 'p';
  // 48 is the size of WAVEHDR in a 64-bit build. 3,200 bytes are 1,600 samples of 2 bytes, a tenth
  // of a second at 16 kHz.
  if (h != kHandle || size != 48 || hdr->dwBufferLength != 3200 || !hdr->lpData) return MMSYSERR_INVALPARAM;
  // Compares the count before this call and then raises it, so index 4 makes the fifth header
  // fail.
  if (sc->prepares++ == sc->failPrepareAt) return sc->prepareResult;
  hdr->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeAdd(HWAVEIN h, LPWAVEHDR hdr, UINT size) {
  sc->calls += 'a';
  if (h != kHandle || size != 48 || !(hdr->dwFlags & WHDR_PREPARED)) return MMSYSERR_INVALPARAM;
  // A failing call is counted too but leaves the header out of the queue, as a device that refused
  // it would.
  if (sc->adds++ == sc->failAddAt) return sc->addResult;
  if (hdr->dwFlags & WHDR_DONE) return MMSYSERR_INVALPARAM;  // the microphone clears it first
  sc->queued.push_back(hdr);
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeStart(HWAVEIN) {
  sc->calls += 's';
  return sc->startResult;
}
MMRESULT WINAPI fakeReset(HWAVEIN) {
  sc->calls += 'r';
  // A reset hands back all pending buffers as done. The microphone has to reset before
  // unpreparing, because Windows refuses to unprepare a header that is still queued.
  for (WAVEHDR* h : sc->queued) h->dwFlags |= WHDR_DONE;
  sc->queued.clear();
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeUnprepare(HWAVEIN, LPWAVEHDR hdr, UINT) {
  sc->calls += 'u';
  ++sc->unprepares;
  hdr->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeClose(HWAVEIN) {
  sc->calls += 'c';
  return MMSYSERR_NOERROR;
}
HGLOBAL WINAPI countingAlloc(UINT flags, SIZE_T n) {
  // Gathers the flags of every allocation, so a flag added in just one of them shows up at the
  // end.
  sc->allocFlags |= flags;
  if (sc->allocs++ == sc->failAllocAt) return nullptr;
  HGLOBAL p = GlobalAlloc(flags, n);
  sc->live.insert(p);
  return p;
}
HGLOBAL WINAPI countingFree(HGLOBAL p) {
  EXPECT_EQ(sc->live.erase(p), 1u) << "freed twice or never allocated";
  return GlobalFree(p);
}

// The entries are matched by position, so they must follow the field order of waveInApi.
const waveInApi kScripted{fakeNumDevs, fakeOpen,  fakePrepare, fakeAdd,       fakeStart,
                          fakeReset,   fakeUnprepare, fakeClose, countingAlloc, countingFree};

// The device fills the oldest queued buffer and marks it done from its own
// thread (release ordering, as the driver's write is seen by the reader).
void deliver(const std::vector<unsigned char>& bytes, DWORD claimed = 0) {
  ASSERT_FALSE(sc->queued.empty());
  WAVEHDR* h = sc->queued.front();
  sc->queued.pop_front();
  std::thread t([&] {
    // The copy never exceeds the buffer, even when claimed makes the device report more bytes than
    // it holds.
    std::memcpy(h->lpData, bytes.data(), std::min<size_t>(bytes.size(), h->dwBufferLength));
    h->dwBytesRecorded = claimed ? claimed : static_cast<DWORD>(bytes.size());
    // Set last: a reader that sees the done flag with acquire ordering also sees the samples and
    // the byte count written before it.
    std::atomic_ref<DWORD>(h->dwFlags).fetch_or(WHDR_DONE, std::memory_order_release);
  });
  // Waits for the device thread, so the next Read is certain to find this buffer done.
  t.join();
}
// Lays the samples out as low byte then high byte, the order of 16-bit PCM: -32768 becomes 00 80
// and 1 becomes 01 00. The whole list is repeated, so five values 320 times fill one buffer of
// 1,600 samples.
std::vector<unsigned char> samplesOf(std::initializer_list<int16_t> v, size_t repeat = 1) {
  std::vector<unsigned char> out;
  for (size_t r = 0; r < repeat; ++r)
    for (int16_t s : v) {
      out.push_back(static_cast<unsigned char>(s & 0xFF));
      out.push_back(static_cast<unsigned char>((static_cast<uint16_t>(s) >> 8) & 0xFF));
    }
  return out;
}

class Mic : public ::testing::Test {
 protected:
  void SetUp() override { sc = &script; }
  // A microphone opened in a test is a local of its body and is gone by now, so whatever its
  // destruction calls still finds the script.
  void TearDown() override { sc = nullptr; }
  Script script;
};

TEST(MmErr, EveryCodeAndOperation) {
  for (std::string op : {"abrir", "preparar", "buffer", "começar", "continuar"}) {
    EXPECT_EQ(mmErr(op, 2), "nenhum microfone encontrado (" + op + ")");
    EXPECT_EQ(mmErr(op, 4), "o microfone está ocupado por outro programa (" + op + ")");
    EXPECT_EQ(mmErr(op, 6), "nenhum microfone encontrado — conecte um microfone (" + op + ")");
    EXPECT_EQ(mmErr(op, 7), "memória insuficiente para o microfone (" + op + ")");
    EXPECT_EQ(mmErr(op, 32), "o microfone não aceita gravar em 16 kHz (" + op + ")");
    // Codes without a text of their own fall into the general message, which keeps the number for
    // diagnosis.
    for (unsigned code : {1u, 3u, 5u, 11u, 33u})
      EXPECT_EQ(mmErr(op, code), "o Windows não liberou o microfone (" + op + ", código " + std::to_string(code) + ")");
  }
}

TEST_F(Mic, NoDevicesOpensNothing) {
  script.devices = 0;
  auto m = vozMicOpenWith(kScripted);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "nenhum microfone encontrado — conecte um microfone e tente de novo");
  EXPECT_EQ(script.calls, "n");
  EXPECT_EQ(script.allocs, 0);
}

TEST_F(Mic, OpensDefaultDeviceAt16kHzAndQueuesTenBuffers) {
  auto m = vozMicOpenWith(kScripted);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(script.deviceId, WAVE_MAPPER);
  EXPECT_EQ(script.callback, 0u);
  EXPECT_EQ(script.openFlags, static_cast<DWORD>(CALLBACK_NULL));
  EXPECT_EQ(script.fmt.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(script.fmt.nChannels, 1);
  EXPECT_EQ(script.fmt.nSamplesPerSec, 16000u);
  EXPECT_EQ(script.fmt.nAvgBytesPerSec, 32000u);
  EXPECT_EQ(script.fmt.nBlockAlign, 2);
  EXPECT_EQ(script.fmt.wBitsPerSample, 16);
  EXPECT_EQ(script.fmt.cbSize, 0);
  // Each buffer is prepared and queued before the next one, and recording starts only when all ten
  // are in the queue.
  EXPECT_EQ(script.calls, "no" + std::string("papapapapapapapapapa") + "s");
  EXPECT_EQ(script.queued.size(), 10u);
  EXPECT_EQ(script.allocFlags, static_cast<UINT>(GPTR));
  // The format and handle blocks are gone; twenty buffers and headers remain.
  EXPECT_EQ(script.live.size(), 20u);
  (*m)->Close();
  EXPECT_TRUE(script.live.empty());
  // Twelve letters: one reset, ten unprepares and one close.
  EXPECT_EQ(script.calls.substr(script.calls.size() - 12), "ruuuuuuuuuuc");
}

// Every way an open fails: the error text, and nothing left behind.
TEST_F(Mic, OpenFailuresLeaveNothingBehind) {
  // Allocation 0 is the format block and 1 the handle block, then each buffer is followed by its
  // header. The sixth buffer is therefore call 2 + 2 * 5 = 12 and its header call 13. The opened
  // field says whether the device was open when the failure came and so has to be closed again.
  struct Case {
    const char* name;
    void (*arrange)(Script&);
    std::string err;
    bool opened;
  } cases[] = {
      {"bad format", [](Script& s) { s.openResult = WAVERR_BADFORMAT; },
       "o microfone não aceita gravar em 16 kHz (abrir)", false},
      {"in use", [](Script& s) { s.openResult = MMSYSERR_ALLOCATED; },
       "o microfone está ocupado por outro programa (abrir)", false},
      {"no server source", [](Script& s) { s.openResult = 3; }, "o Windows não liberou o microfone (abrir, código 3)",
       false},
      {"format block", [](Script& s) { s.failAllocAt = 0; }, "memória insuficiente", false},
      {"handle block", [](Script& s) { s.failAllocAt = 1; }, "memória insuficiente", false},
      {"sixth buffer", [](Script& s) { s.failAllocAt = 2 + 2 * 5; }, "memória insuficiente para o microfone", true},
      {"sixth header", [](Script& s) { s.failAllocAt = 2 + 2 * 5 + 1; }, "memória insuficiente para o microfone",
       true},
      {"prepare at 4", [](Script& s) { s.failPrepareAt = 4, s.prepareResult = 11; },
       "o Windows não liberou o microfone (preparar, código 11)", true},
      {"queue at 7", [](Script& s) { s.failAddAt = 7, s.addResult = MMSYSERR_NOMEM; },
       "memória insuficiente para o microfone (buffer)", true},
      {"no driver", [](Script& s) { s.failAddAt = 0, s.addResult = MMSYSERR_NODRIVER; },
       "nenhum microfone encontrado — conecte um microfone (buffer)", true},
      {"start", [](Script& s) { s.startResult = MMSYSERR_BADDEVICEID; }, "nenhum microfone encontrado (começar)", true},
  };
  for (const auto& c : cases) {
    // A new script for each case, so counters and leftover blocks from one failure can't affect
    // the next. It is declared before the microphone result and so outlives it.
    Script s;
    sc = &s;
    c.arrange(s);
    auto m = vozMicOpenWith(kScripted);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error(), c.err) << c.name;
    EXPECT_TRUE(s.live.empty()) << c.name << ": " << s.live.size() << " blocks left";
    if (c.opened) {
      // Reset, every header that exists unprepared, then closed, once.
      size_t r = s.calls.find('r');
      ASSERT_NE(r, std::string::npos) << c.name;
      EXPECT_EQ(s.calls.back(), 'c') << c.name;
      EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), 'c'), 1) << c.name;
      // After the reset the first letter other than u must be the last one, the close checked
      // above. Nothing is prepared or queued again during the clean-up.
      EXPECT_EQ(s.calls.find_first_not_of('u', r + 1), s.calls.size() - 1) << c.name;
    } else {
      // With no open device there is nothing to reset, unprepare or close.
      EXPECT_EQ(s.calls.find_first_of("rupc"), std::string::npos) << c.name << ": " << s.calls;
    }
  }
  // The last case's script no longer exists, so the pointer goes back to the fixture's.
  sc = &script;
}

TEST_F(Mic, ReadConvertsRecordedBytes) {
  auto m = vozMicOpenWith(kScripted);
  ASSERT_TRUE(m);
  vozFonte& mic = **m;
  auto first = mic.Read();
  // No buffer is done yet. Read doesn't wait, and having nothing to hand over is not an error.
  EXPECT_TRUE(first.samples.empty());
  EXPECT_EQ(first.err, "");

  // 1,599 whole samples and one odd byte, which is ignored.
  auto bytes = samplesOf({-32768, 32767, 0, 1, -1}, 320);
  bytes.resize(3199);
  deliver(bytes);
  auto r = mic.Read();
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.samples.size(), 1599u);
  EXPECT_EQ(r.samples[0], -1.0f);
  EXPECT_EQ(r.samples[1], 32767.0f / 32768.0f);
  EXPECT_EQ(r.samples[2], 0.0f);
  EXPECT_EQ(r.samples[3], 1.0f / 32768.0f);
  EXPECT_EQ(r.samples[4], -1.0f / 32768.0f);
  // 1598 % 5 is 3, so the last whole sample is the fourth value of the pattern, 1.
  EXPECT_EQ(r.samples[1598], 1.0f / 32768.0f);
  // Queued again, cleared.
  EXPECT_EQ(script.queued.size(), 10u);
  // The back of the queue is the buffer just read.
  EXPECT_EQ(script.queued.back()->dwBytesRecorded, 0u);
  EXPECT_FALSE(script.queued.back()->dwFlags & WHDR_DONE);
  EXPECT_TRUE(mic.Read().samples.empty());

  // A device claiming more than the buffer holds gives one buffer's worth.
  deliver(samplesOf({100}, 1600), 4000);
  // 4,000 claimed bytes would be 2,000 samples, but the 3,200-byte buffer limits the result to
  // 1,600.
  EXPECT_EQ(mic.Read().samples.size(), 1600u);

  mic.Close();
  auto closed = mic.Read();
  EXPECT_EQ(closed.err, "microfone fechado");
  EXPECT_TRUE(closed.samples.empty());
  // Closing twice is allowed and must not reach the device again, as the single c below shows.
  mic.Close();
  EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), 'c'), 1);
  EXPECT_TRUE(script.live.empty());
}

// Buffers come back in the order they were queued; two done across the wrap
// (9, then 0) keep that order.
TEST_F(Mic, ReadTakesBuffersInQueueOrderAcrossTheWrap) {
  auto m = vozMicOpenWith(kScripted);
  ASSERT_TRUE(m);
  vozFonte& mic = **m;
  for (int i = 0; i < 9; ++i) deliver(samplesOf({static_cast<int16_t>(i)}, 1600));
  auto r = mic.Read();
  ASSERT_EQ(r.samples.size(), 9u * 1600);
  // Each buffer holds one repeated value, so the first sample of each block of 1,600 tells which
  // delivery it came from.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r.samples[i * 1600], i / 32768.0f) << i;
  deliver(samplesOf({900}, 1600));  // buffer 9
  deliver(samplesOf({1000}, 1600));  // buffer 0, queued again after 9
  r = mic.Read();
  ASSERT_EQ(r.samples.size(), 2u * 1600);
  // A scan by buffer index would find buffer 0 before buffer 9 and return 1000 first.
  EXPECT_EQ(r.samples.front(), 900 / 32768.0f);
  EXPECT_EQ(r.samples.back(), 1000 / 32768.0f);
  // Round and round: always in order.
  for (int round = 0; round < 25; ++round) {
    // Three buffers a round make 75 deliveries over ten buffers, so the wrap falls at different
    // places within a round.
    deliver(samplesOf({static_cast<int16_t>(round)}, 1600));
    deliver(samplesOf({static_cast<int16_t>(round + 100)}, 1600));
    deliver(samplesOf({static_cast<int16_t>(round + 200)}, 1600));
    r = mic.Read();
    ASSERT_EQ(r.samples.size(), 3u * 1600);
    EXPECT_EQ(r.samples[0], round / 32768.0f);
    EXPECT_EQ(r.samples[1600], (round + 100) / 32768.0f);
    EXPECT_EQ(r.samples[3200], (round + 200) / 32768.0f);
  }
}

TEST_F(Mic, FailedRequeueReturnsSamplesReadWithTheError) {
  auto m = vozMicOpenWith(kScripted);
  ASSERT_TRUE(m);
  deliver(samplesOf({10}, 1600));
  deliver(samplesOf({20}, 1600));
  deliver(samplesOf({30}, 1600));
  // Opening used add calls 0 to 9, so Read's first re-queue is call 10 and the failing one is call
  // 11.
  script.failAddAt = script.adds + 1;  // the second buffer's re-queue
  script.addResult = 5;
  auto r = (*m)->Read();
  EXPECT_EQ(r.err, "o Windows não liberou o microfone (continuar, código 5)");
  // The second buffer was converted before its re-queue failed, so its samples are kept. Read
  // stops there, and the third buffer's samples are not in the result.
  ASSERT_EQ(r.samples.size(), 2u * 1600);
  EXPECT_EQ(r.samples.front(), 10 / 32768.0f);
  EXPECT_EQ(r.samples.back(), 20 / 32768.0f);
  (*m)->Close();
  // The buffer that could not be queued again is still owned by the microphone and must be freed
  // with the others.
  EXPECT_TRUE(script.live.empty());
}

// The real table: all eight calls of winmm.dll bind by name, with the
// system's fixed-memory allocator.
TEST(WinmmApi, BindsEveryCall) {
  const waveInApi* api = winmmApi();
  ASSERT_NE(api, nullptr);
  // A second call returns the same table, so callers can share the pointer.
  EXPECT_EQ(api, winmmApi());
  for (void* p : {(void*)api->getNumDevs, (void*)api->open, (void*)api->prepareHeader, (void*)api->addBuffer,
                  (void*)api->start, (void*)api->reset, (void*)api->unprepareHeader, (void*)api->close})
    EXPECT_NE(p, nullptr);
  EXPECT_EQ(api->alloc, &GlobalAlloc);
  EXPECT_EQ(api->free, &GlobalFree);
}

}  // namespace
}  // namespace qm

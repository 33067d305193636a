// The clipboard helpers against the system clipboard (under Wine in the
// tests): what another reader finds there, and a clipboard held by someone
// else.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "capture/desk/clipboard.h"
#include "common/utf.h"
#include "tests/capture/png/pngtestutil.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

// Reads one format of the clipboard as bytes; empty when absent.
std::string readFormat(UINT format) {
  std::string out;
  for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (HANDLE h = GetClipboardData(format)) {
    if (void* p = GlobalLock(h)) {
      out.assign(static_cast<const char*>(p), GlobalSize(h));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

// Puts a marker text there, so a copy that did nothing shows.
void mark() { ASSERT_TRUE(copyText("marca")); }

std::wstring clipText() {
  std::string b = readFormat(CF_UNICODETEXT);
  std::wstring w(reinterpret_cast<const wchar_t*>(b.data()), b.size() / 2);
  return w.substr(0, w.find(L'\0'));
}

// Holds the clipboard open from another thread until released.
class Holder {
 public:
  Holder() {
    t_ = std::thread([this] {
      HWND w = CreateWindowExW(0, L"STATIC", L"dono", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
      opened_ = OpenClipboard(w) != 0;
      ready_ = true;
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (opened_) CloseClipboard();
      DestroyWindow(w);
    });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Holder() {
    release_ = true;
    t_.join();
  }
  bool opened() const { return opened_; }

 private:
  std::thread t_;
  std::atomic<bool> ready_{false}, release_{false}, opened_{false};
};

TEST(ClipboardWin, TextArrivesUpToItsFirstNul) {
  ASSERT_TRUE(copyText("olá, mesa 🂡"));
  EXPECT_EQ(clipText(), L"olá, mesa \U0001F0A1");
  ASSERT_TRUE(copyText(std::string("antes\0depois", 12)));
  EXPECT_EQ(clipText(), L"antes");
  ASSERT_TRUE(copyText(""));
  EXPECT_EQ(clipText(), L"");
}

TEST(ClipboardWin, ImageArrivesAsABottomUpDib) {
  mark();
  capImg img;
  img.W = 3;
  img.H = 2;
  for (int i = 0; i < 6; ++i) img.Pix.insert(img.Pix.end(), {std::uint8_t(i), std::uint8_t(10 + i), std::uint8_t(20 + i), 255});
  ASSERT_TRUE(copyToClipboard(img));
  std::string b = readFormat(CF_DIB);
  ASSERT_GE(b.size(), 40u + 24u);
  BITMAPINFOHEADER h;
  std::memcpy(&h, b.data(), sizeof h);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 3);
  EXPECT_EQ(h.biHeight, 2);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
  // The first stored row is the image's bottom row (pixels 3, 4, 5).
  EXPECT_EQ(static_cast<unsigned char>(b[40]), 3);
  EXPECT_EQ(static_cast<unsigned char>(b[41]), 13);
  EXPECT_EQ(static_cast<unsigned char>(b[40 + 12]), 0);
  EXPECT_EQ(clipText(), L"");  // the copy replaced the marker
}

TEST(ClipboardWin, PngArrivesOverWhite) {
  mark();
  pngtest::Fixture f;
  f.w = 2;
  f.pixels = {255, 0, 0, 255, 0, 0, 0, 0};  // opaque red, transparent
  ASSERT_TRUE(copyPNGToClipboard(pngtest::encode(f)));
  std::string b = readFormat(CF_DIB);
  ASSERT_GE(b.size(), 48u);
  EXPECT_EQ(std::string(b, 40, 8), std::string("\x00\x00\xff\xff\xff\xff\xff\xff", 8));
  // Not a PNG: the decoder's error, the clipboard untouched.
  ASSERT_TRUE(copyText("marca"));
  auto bad = copyPNGToClipboard("não é png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(clipText(), L"marca");
}

TEST(ClipboardWin, FilesArriveAsADropListWithCopyEffect) {
  ASSERT_TRUE(copyFiles({"C:\\notas\\ação.png", "C:\\b.txt"}));
  std::string b = readFormat(CF_HDROP);
  ASSERT_FALSE(b.empty());
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, b.size());
  std::memcpy(GlobalLock(g), b.data(), b.size());
  GlobalUnlock(g);
  HDROP drop = static_cast<HDROP>(g);
  ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  wchar_t name[MAX_PATH];
  DragQueryFileW(drop, 0, name, MAX_PATH);
  EXPECT_EQ(std::wstring(name), L"C:\\notas\\ação.png");
  DragQueryFileW(drop, 1, name, MAX_PATH);
  EXPECT_EQ(std::wstring(name), L"C:\\b.txt");
  GlobalFree(g);
  std::string effect = readFormat(RegisterClipboardFormatW(L"Preferred DropEffect"));
  ASSERT_GE(effect.size(), 4u);
  EXPECT_EQ(effect.substr(0, 4), std::string("\x05\x00\x00\x00", 4));
  EXPECT_FALSE(copyFiles({}));
}

// Another program holding the clipboard: text gives up after 5 tries (about
// 150 ms), files after 8 (about 240 ms), images at once; a PNG reports that
// nothing arrived.
TEST(ClipboardWin, ABusyClipboardIsReportedAfterTheRetries) {
  mark();
  Holder holder;
  ASSERT_TRUE(holder.opened());
  struct Case {
    const char* name;
    std::function<bool()> copy;
    int minMs, maxMs;
  } cases[] = {
      {"text", [] { return copyText("x"); }, 110, 2000},
      {"files", [] { return copyFiles({"C:\\a.txt"}); }, 200, 3000},
      {"image", [] { capImg i; i.W = i.H = 1; i.Pix = {1, 2, 3, 255}; return copyToClipboard(i); }, 0, 100},
      {"png", [] {
         pngtest::Fixture f;
         f.pixels = {1, 2, 3, 255};
         auto r = copyPNGToClipboard(pngtest::encode(f));
         if (!r) {
           EXPECT_EQ(r.error(), kClipboardFailed);
         }
         return r.has_value();
       }, 0, 300},
  };
  for (const Case& c : cases) {
    auto t0 = Clock::now();
    EXPECT_FALSE(c.copy()) << c.name;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, c.minMs) << c.name;
    EXPECT_LE(ms, c.maxMs) << c.name;
  }
}

}  // namespace
}  // namespace qm

#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "capture/desk/clipboard.h"
#include "common/appstate.h"

namespace qm {

namespace {

// A movable global block; freed unless the clipboard took it.
class GlobalBlock {
 public:
  GlobalBlock(const std::string& bytes, UINT flags = GMEM_MOVEABLE)
      : GlobalBlock(bytes.size(), [&](char* p) { std::memcpy(p, bytes.data(), bytes.size()); }, flags) {}
  // A block of size bytes that fill writes in place.
  GlobalBlock(std::size_t size, const std::function<void(char*)>& fill, UINT flags = GMEM_MOVEABLE) {
    h_ = GlobalAlloc(flags, size);
    if (!h_) return;
    void* p = GlobalLock(h_);
    if (!p) {
      GlobalFree(h_);
      h_ = nullptr;
      return;
    }
    fill(static_cast<char*>(p));
    GlobalUnlock(h_);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  ~GlobalBlock() {
    if (h_) GlobalFree(h_);
  }
  HGLOBAL get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // The clipboard owns the block from here on.
  void handedOver() { h_ = nullptr; }

 private:
  HGLOBAL h_ = nullptr;
};

HWND owner() { return reinterpret_cast<HWND>(app().mainWnd.load()); }

// Opens the clipboard up to tries times, wait apart.
bool openClipboard(int tries, std::chrono::milliseconds wait) {
  for (int i = 0; i < tries; ++i) {
    if (OpenClipboard(owner())) return true;
    if (i + 1 < tries) std::this_thread::sleep_for(wait);
  }
  return false;
}

// Empties the open clipboard and sets each block under its format. A block
// the clipboard refused stays ours (and is freed); the clipboard is closed.
// True when the first (main) block was taken.
bool setAndClose(std::initializer_list<std::pair<UINT, GlobalBlock*>> blocks) {
  bool ok = false;
  if (EmptyClipboard()) {
    bool first = true;
    for (auto [format, block] : blocks) {
      if (!block || !*block) continue;
      if (SetClipboardData(format, block->get())) {
        block->handedOver();
        if (first) ok = true;
      }
      first = false;
    }
  }
  CloseClipboard();
  return ok;
}

}  // namespace

bool copyToClipboard(const capImg& img) {
  auto size = dibBlockSize(img);
  if (!size) return false;
  GlobalBlock block(*size, [&](char* p) { writeDibBlock(img, p); });
  if (!block) return false;
  if (!openClipboard(1, std::chrono::milliseconds(0))) return false;
  return setAndClose({{CF_DIB, &block}});
}

bool copyText(std::string_view utf8) {
  GlobalBlock block(unicodeTextBlock(utf8));
  if (!block) return false;
  if (!openClipboard(5, std::chrono::milliseconds(30))) return false;
  return setAndClose({{CF_UNICODETEXT, &block}});
}

bool copyFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  GlobalBlock list(hdropBlock(paths), GMEM_MOVEABLE | GMEM_ZEROINIT);
  if (!list) return false;
  std::string effect(4, '\0');
  for (int i = 0; i < 4; ++i) effect[i] = static_cast<char>(kDropEffectCopyLink >> (8 * i));
  // Without the drop effect the files are still put on the clipboard.
  GlobalBlock drop(effect, GMEM_MOVEABLE | GMEM_ZEROINIT);
  UINT dropFormat = RegisterClipboardFormatW(L"Preferred DropEffect");
  if (!openClipboard(8, std::chrono::milliseconds(30))) return false;
  return setAndClose({{CF_HDROP, &list}, {dropFormat, dropFormat ? &drop : nullptr}});
}

}  // namespace qm

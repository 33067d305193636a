#pragma once
// Popup and notepad windows without Win32 or COM: where a popup goes, what
// its title is, and the life of its record from the page's request to the
// last of its window and its controller completion. The Windows glue
// supplies the effects through PopupOps; everything runs on the main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

inline constexpr unsigned timerPopClose = 77;       // on the popup window
inline constexpr unsigned timerTaskbarButton = 78;  // on a notepad window
inline constexpr unsigned kPopCloseMs = 450;
inline constexpr unsigned kTaskbarButtonMs = 1500;

inline constexpr const char* kFlushScript =
    "try{(window.MF&&MF.flushSat||function(){window.MF&&MF.save&&MF.save(true)})()}catch(e){}";

// The request's window features as WebView2 reports them.
struct WindowFeatures {
  bool hasPosition = false, hasSize = false;
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

struct VirtualScreen {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct PopGeometry {
  bool hasPosition = false;   // otherwise the system's default position
  int left = 0, top = 0;      // pixels, on the virtual screen
  int width = 0, height = 0;  // outer size in pixels
  int dipWidth = 0, dipHeight = 0;  // the requested inner size, for a reminder
  bool operator==(const PopGeometry&) const = default;
};

// Size and position of a popup at the main window's scale. The page's
// numbers are worked in floating point and held to the virtual screen before
// they become pixels, so no feature overflows a coordinate.
PopGeometry popGeometry(const WindowFeatures& f, double scale, const VirtualScreen& vs);

// "tool=lembrete" / "tool=notepad" anywhere in the address, in any case.
bool isReminderURL(std::string_view address);
bool isNotepadURL(std::string_view address);

// The window title for a document title: the title itself, unless nothing
// but invisible separators (U+2063) and white space is in it; then
// "Quillmark" followed by the title unchanged.
std::u16string popTitle(std::u16string_view documentTitle);

// One popup. Its controller completion finds it by `id`, never by address:
// a completion that comes late, or twice, meets no other popup's record.
struct PopWin {
  std::uint64_t id = 0;
  std::uintptr_t hwnd = 0;  // zero once the window is gone
  void* ctrl = nullptr;     // ICoreWebView2Controller, one reference, once created
  void* wv = nullptr;       // ICoreWebView2, one reference, once created
  void* args = nullptr;     // the new-window event arguments, one reference, until the controller is ready
  void* deferral = nullptr; // the event's deferral, until the controller is ready
  bool memotab = false;
  bool closing = false;
  bool completed = false;   // the controller completion arrived (or can never arrive)
};

class PopupOps {
 public:
  virtual ~PopupOps() = default;
  // The new-window request.
  virtual void setHandled(void* args) = 0;
  virtual void putNewWindow(void* args, void* wv) = 0;
  virtual void completeDeferral(void* deferral) = 0;  // completes and releases it
  virtual void releaseArgs(void* args) = 0;
  // The view.
  virtual void prepareView(PopWin& p) = 0;  // settings and handlers, before the request gets it
  virtual void showView(PopWin& p) = 0;     // bounds, visible, focus
  virtual void closeController(void* ctrl, void* wv) = 0;  // Close, then releases both (either may be null)
  virtual void runFlush(void* wv) = 0;
  // The window.
  virtual void destroyWindow(std::uintptr_t hwnd) = 0;
  virtual void postClose(std::uintptr_t hwnd) = 0;
  virtual void setTimer(std::uintptr_t hwnd, unsigned id, unsigned ms) = 0;
  virtual void killTimer(std::uintptr_t hwnd, unsigned id) = 0;
  virtual void ensureTaskbarButton(std::uintptr_t hwnd) = 0;
  // Neighbours.
  virtual bool memotabMode() = 0;
  virtual bool mainVisible() = 0;
  virtual void closeMain() = 0;  // posts WM_CLOSE to the main window
};

class PopupsCore {
 public:
  explicit PopupsCore(PopupOps& ops) : ops_(ops) {}
  PopupsCore(const PopupsCore&) = delete;
  PopupsCore& operator=(const PopupsCore&) = delete;

  // A window was made for a request: the record takes the arguments and the
  // deferral (one reference each) and waits for its controller.
  PopWin& add(std::uintptr_t hwnd, bool memotab, void* args, void* deferral);
  // The controller could not even be asked for: no completion will come.
  void failNow(PopWin& p);
  // The completion of the controller creation for record `id`. ctrl and wv
  // carry one reference each, given to the record (or closed).
  void onController(std::uint64_t id, bool ok, void* ctrl, void* wv);

  // Window messages; onClose answers true when the window is to be
  // destroyed now (default processing).
  bool onClose(std::uintptr_t hwnd);
  void onDestroy(std::uintptr_t hwnd);
  void onTimer(std::uintptr_t hwnd, unsigned id);
  // The page in view wv asked to close its window.
  void onCloseRequested(void* wv);

  // The program is closing: every popup with a view saves and closes within
  // the popup grace. True when at least one has a view (the caller waits).
  bool flushAll();
  // The session may end: every popup with a view runs its save and stays
  // open. True when at least one has a view.
  bool saveAll();

  PopWin* byHwnd(std::uintptr_t hwnd) const;
  PopWin* byWebView(void* wv) const;
  PopWin* byHandler(std::uint64_t id) const;
  size_t windows() const { return byHwnd_.size(); }
  size_t records() const { return all_.size(); }

 private:
  void popFail(PopWin& p);
  void dropIfDone(PopWin& p);
  void beginClose(PopWin& p);

  PopupOps& ops_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, PopWin*> byHandler_;
  std::map<std::uintptr_t, PopWin*> byHwnd_;
  std::map<void*, PopWin*> byWebView_;
  std::map<std::uint64_t, std::unique_ptr<PopWin>> all_;
};

}  // namespace qm

/*
 * Lets the program call WebView2 objects without the SDK's header. A call goes through the
 * object's table and passes the object again as the first argument, as in
 * view->vtbl->Navigate(view, url). The path runs from CreateEnvironmentFn to an environment, then
 * to a controller bound to a window, then to the view and its settings; the environment and the
 * controller arrive through handlers that the program supplies. Macros write the parts common to
 * the tables and records, and the static_asserts at the end stop the build when a pinned entry has
 * moved.
 */
#pragma once
// The web view interfaces this program uses, declared by hand as COM records:
// a pointer to a function table whose entries stand in the interfaces'
// definition order. Entries the program never calls are kept as untyped
// placeholders so that the later ones land in the right slot; the slot
// numbers of the entries used are pinned below. The test loader in
// tests/fakes builds its objects from these same tables.
#include <windows.h>
// windows.h first: the COM base declarations need its types.
#include <objbase.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

namespace qm::wv2 {

// Names one event subscription: an add_ call fills it in, and the matching remove_ call takes it
// by value. Its single 64-bit member is the layout the interface expects, so nothing may be added.
struct Token {
  std::int64_t value;
};

// Reasons of MoveFocus.
inline constexpr int kFocusProgrammatic = 0;

// Puts IUnknown's entries in slots 0 to 2, so an interface's own entries start at slot 3. Self
// types the explicit object argument, since these are plain function pointers without a hidden
// this. A table without this line would have its calls land three slots too early.
#define QM_WV2_UNKNOWN(Self)                                                   \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);           \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                                     \
  ULONG(STDMETHODCALLTYPE* Release)(Self*);

// Declares only the table pointer, which COM puts first in an object. The implementation may keep
// its own data behind it, so objects of other makers are handled by pointer and not copied. For
// ICoreWebView2Settings the member's type becomes a pointer to ICoreWebView2SettingsVtbl.
#define QM_WV2_RECORD(Name)        \
  struct Name {                    \
    const struct Name##Vtbl* vtbl; \
  };

// Declared ahead because the handler types and tables below name one another; pointers to
// incomplete types are enough for that.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2Deferral;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;

// Completion and event handlers all share one shape: IUnknown, then Invoke
// with two arguments.
template <class A, class B>
struct HandlerVtbl;
// Here the roles are reversed: the program supplies the object and the browser calls it. The
// object needs its table's type and the table needs the object's, hence the forward declaration
// above.
template <class A, class B>
struct Handler {
  const HandlerVtbl<A, B>* vtbl;
};
template <class A, class B>
struct HandlerVtbl {
  using Self = Handler<A, B>;
  // The alias is needed because the preprocessor would split Handler<A, B> at its comma into two
  // macro arguments.
  QM_WV2_UNKNOWN(Self)
  HRESULT(STDMETHODCALLTYPE* Invoke)(Handler<A, B>*, A, B);
};

// A handler interface's id, typed by the handler's shape so that an object
// cannot be given the id of another shape. Two interfaces may share a shape
// (the window-close and title events): the id is then the object's own.
template <class A, class B>
struct HandlerId {
  // The id under which QueryInterface asks for the handler's interface.
  GUID iid;
};

using EnvironmentCompletedHandler = Handler<HRESULT, ICoreWebView2Environment*>;
using ControllerCompletedHandler = Handler<HRESULT, ICoreWebView2Controller*>;
using ExecuteScriptCompletedHandler = Handler<HRESULT, LPCWSTR>;
using NavigationStartingHandler = Handler<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequestedHandler = Handler<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
// Both events carry no arguments of their own (an IUnknown).
using WindowCloseRequestedHandler = Handler<ICoreWebView2*, IUnknown*>;
using DocumentTitleChangedHandler = Handler<ICoreWebView2*, IUnknown*>;

// The ids below must match the interfaces' published values digit for digit. A wrong digit still
// compiles and passes the slot checks, but the handler would then not answer to its real
// interface.
inline constexpr HandlerId<HRESULT, ICoreWebView2Environment*> kEnvironmentCompleted{
    {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}}};
inline constexpr HandlerId<HRESULT, ICoreWebView2Controller*> kControllerCompleted{
    {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}}};
inline constexpr HandlerId<HRESULT, LPCWSTR> kExecuteScriptCompleted{
    {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}}};
inline constexpr HandlerId<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*> kNavigationStarting{
    {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}}};
inline constexpr HandlerId<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*> kNewWindowRequested{
    {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}}};
// Has the same type as kDocumentTitleChanged, so the compiler does not notice when one is used in
// place of the other.
inline constexpr HandlerId<ICoreWebView2*, IUnknown*> kWindowCloseRequested{
    {0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}}};
inline constexpr HandlerId<ICoreWebView2*, IUnknown*> kDocumentTitleChanged{
    {0xf5f2b923, 0x953e, 0x4042, {0x9f, 0x95, 0xf3, 0xa1, 0x18, 0xe1, 0xaf, 0xd4}}};

// The one entry called here is asynchronous: its HRESULT tells only whether the request was
// accepted, and the controller or the error comes to the handler's Invoke.
struct ICoreWebView2EnvironmentVtbl {
  QM_WV2_UNKNOWN(ICoreWebView2Environment)
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(ICoreWebView2Environment*, HWND,
                                                           ControllerCompletedHandler*);
  // A void* fills a slot because data and function pointers have the same size on Windows. To call
  // such an entry, give it its real signature in the same place; removing or moving it would shift
  // the later ones.
  void* CreateWebResourceResponse;
  void* get_BrowserVersionString;
  void* add_NewBrowserVersionAvailable;
  void* remove_NewBrowserVersionAvailable;
};
QM_WV2_RECORD(ICoreWebView2Environment)

struct ICoreWebView2ControllerVtbl {
  QM_WV2_UNKNOWN(ICoreWebView2Controller)
  HRESULT(STDMETHODCALLTYPE* get_IsVisible)(ICoreWebView2Controller*, BOOL*);
  // Separate from the parent window's own visibility, which ShowWindow changes.
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_Bounds)(ICoreWebView2Controller*, RECT*);
  // Takes the rectangle by value, unlike get_Bounds, and in the parent window's client
  // coordinates.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT);
  void* get_ZoomFactor;
  void* put_ZoomFactor;
  void* add_ZoomFactorChanged;
  void* remove_ZoomFactorChanged;
  void* SetBoundsAndZoomFactor;
  // The interface declares reason as an enum, which is passed like an int.
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller*, int reason);
  void* add_MoveFocusRequested;
  void* remove_MoveFocusRequested;
  void* add_GotFocus;
  void* remove_GotFocus;
  void* add_LostFocus;
  void* remove_LostFocus;
  void* add_AcceleratorKeyPressed;
  void* remove_AcceleratorKeyPressed;
  void* get_ParentWindow;
  void* put_ParentWindow;
  // For the host to call when the parent window moves, so that pop-ups belonging to the page, such
  // as drop-down lists, appear in the right place.
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller*);
  // Shuts the view down. It is called while the controller pointer is still held, and the view is
  // of no use afterwards.
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller*);
  // Hands back a counted pointer, which the caller has to release.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2**);
};
QM_WV2_RECORD(ICoreWebView2Controller)

struct ICoreWebView2Vtbl {
  QM_WV2_UNKNOWN(ICoreWebView2)
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2*, ICoreWebView2Settings**);
  void* get_Source;
  // Returns without waiting for the page to load. The address needs its scheme, as in about:blank.
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR);
  void* NavigateToString;
  // Writes the token through its last argument; without that token the handler cannot be removed
  // later.
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(ICoreWebView2*, NavigationStartingHandler*, Token*);
  HRESULT(STDMETHODCALLTYPE* remove_NavigationStarting)(ICoreWebView2*, Token);
  void* add_ContentLoading;
  void* remove_ContentLoading;
  void* add_SourceChanged;
  void* remove_SourceChanged;
  void* add_HistoryChanged;
  void* remove_HistoryChanged;
  void* add_NavigationCompleted;
  void* remove_NavigationCompleted;
  void* add_FrameNavigationStarting;
  void* remove_FrameNavigationStarting;
  void* add_FrameNavigationCompleted;
  void* remove_FrameNavigationCompleted;
  void* add_ScriptDialogOpening;
  void* remove_ScriptDialogOpening;
  void* add_PermissionRequested;
  void* remove_PermissionRequested;
  void* add_ProcessFailed;
  void* remove_ProcessFailed;
  void* AddScriptToExecuteOnDocumentCreated;
  void* RemoveScriptToExecuteOnDocumentCreated;
  // Asynchronous as well. The handler gets the script's result as JSON text, so a string arrives
  // with its quotes.
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(ICoreWebView2*, LPCWSTR, ExecuteScriptCompletedHandler*);
  void* CapturePreview;
  void* Reload;
  void* PostWebMessageAsJson;
  void* PostWebMessageAsString;
  void* add_WebMessageReceived;
  void* remove_WebMessageReceived;
  void* CallDevToolsProtocolMethod;
  void* get_BrowserProcessId;
  void* get_CanGoBack;
  void* get_CanGoForward;
  void* GoBack;
  void* GoForward;
  void* GetDevToolsProtocolEventReceiver;
  void* Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(ICoreWebView2*, NewWindowRequestedHandler*, Token*);
  HRESULT(STDMETHODCALLTYPE* remove_NewWindowRequested)(ICoreWebView2*, Token);
  HRESULT(STDMETHODCALLTYPE* add_DocumentTitleChanged)(ICoreWebView2*, DocumentTitleChangedHandler*, Token*);
  HRESULT(STDMETHODCALLTYPE* remove_DocumentTitleChanged)(ICoreWebView2*, Token);
  // The string is allocated for the caller, who frees it with CoTaskMemFree; the same holds for
  // the get_Uri entries of the event arguments.
  HRESULT(STDMETHODCALLTYPE* get_DocumentTitle)(ICoreWebView2*, LPWSTR*);
  void* AddHostObjectToScript;
  void* RemoveHostObjectFromScript;
  void* OpenDevToolsWindow;
  void* add_ContainsFullScreenElementChanged;
  void* remove_ContainsFullScreenElementChanged;
  void* get_ContainsFullScreenElement;
  void* add_WebResourceRequested;
  void* remove_WebResourceRequested;
  void* AddWebResourceRequestedFilter;
  void* RemoveWebResourceRequestedFilter;
  // Raised when the page's script asks to close its window. The browser leaves the host window
  // alone, so closing it is up to the handler.
  HRESULT(STDMETHODCALLTYPE* add_WindowCloseRequested)(ICoreWebView2*, WindowCloseRequestedHandler*, Token*);
  HRESULT(STDMETHODCALLTYPE* remove_WindowCloseRequested)(ICoreWebView2*, Token);
};
QM_WV2_RECORD(ICoreWebView2)

// ICoreWebView2Settings; its later versions extend the same table, so one
// table serves all four (a settings object answers the later versions only
// through QueryInterface).
struct ICoreWebView2SettingsVtbl {
  QM_WV2_UNKNOWN(ICoreWebView2Settings)
  void* get_IsScriptEnabled;
  void* put_IsScriptEnabled;
  void* get_IsWebMessageEnabled;
  void* put_IsWebMessageEnabled;
  void* get_AreDefaultScriptDialogsEnabled;
  void* put_AreDefaultScriptDialogsEnabled;
  void* get_IsStatusBarEnabled;
  // A change made after a navigation has started waits for the next one, so this and the two
  // setters below belong before the first Navigate.
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(ICoreWebView2Settings*, BOOL);
  void* get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings*, BOOL);
  void* get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings*, BOOL);
  void* get_AreHostObjectsAllowed;
  void* put_AreHostObjectsAllowed;
  void* get_IsZoomControlEnabled;
  void* put_IsZoomControlEnabled;
  void* get_IsBuiltInErrorPageEnabled;
  void* put_IsBuiltInErrorPageEnabled;
  // ICoreWebView2Settings2
  void* get_UserAgent;
  void* put_UserAgent;
  // ICoreWebView2Settings3
  void* get_AreBrowserAcceleratorKeysEnabled;
  void* put_AreBrowserAcceleratorKeysEnabled;
  // ICoreWebView2Settings4
  void* get_IsPasswordAutosaveEnabled;
  // In slot 26, beyond the 21 that a first-version object must have. Call it only through a
  // pointer obtained by QueryInterface with IID_Settings4, or the read may run past the end of the
  // table.
  HRESULT(STDMETHODCALLTYPE* put_IsPasswordAutosaveEnabled)(ICoreWebView2Settings*, BOOL);
  void* get_IsGeneralAutofillEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsGeneralAutofillEnabled)(ICoreWebView2Settings*, BOOL);
};
QM_WV2_RECORD(ICoreWebView2Settings)

// {CB56846C-4168-4D53-B04F-03B6D6796FF2}
inline constexpr GUID IID_Settings4 = {0xCB56846C, 0x4168, 0x4D53, {0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
// The table entries up to the end of ICoreWebView2Settings (a settings object
// that is not asked for a later version may be no longer than this).
inline constexpr std::size_t kSettingsV1Slots = 21;

// Keeps an event open after its handler has returned. The browser waits for Complete, so each path
// that takes a deferral has to reach that call, failures included.
struct ICoreWebView2DeferralVtbl {
  QM_WV2_UNKNOWN(ICoreWebView2Deferral)
  HRESULT(STDMETHODCALLTYPE* Complete)(ICoreWebView2Deferral*);
};
QM_WV2_RECORD(ICoreWebView2Deferral)

struct ICoreWebView2NavigationStartingEventArgsVtbl {
  QM_WV2_UNKNOWN(ICoreWebView2NavigationStartingEventArgs)
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(ICoreWebView2NavigationStartingEventArgs*, BOOL*);
  void* get_IsRedirected;
  void* get_RequestHeaders;
  HRESULT(STDMETHODCALLTYPE* get_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL*);
  // TRUE stops the navigation. It has to be set before the handler returns, as this event's table
  // offers no deferral.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL);
  void* get_NavigationId;
};
QM_WV2_RECORD(ICoreWebView2NavigationStartingEventArgs)

struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
  QM_WV2_UNKNOWN(ICoreWebView2NewWindowRequestedEventArgs)
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs*, LPWSTR*);
  // The view given here becomes the window that the opening page's script receives.
  HRESULT(STDMETHODCALLTYPE* put_NewWindow)(ICoreWebView2NewWindowRequestedEventArgs*, ICoreWebView2*);
  HRESULT(STDMETHODCALLTYPE* get_NewWindow)(ICoreWebView2NewWindowRequestedEventArgs*, ICoreWebView2**);
  // TRUE tells the browser that the request is dealt with, so it opens no window of its own.
  HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL*);
  // Needed when the new view has to be created first: controllers arrive asynchronously, after
  // Invoke has returned.
  HRESULT(STDMETHODCALLTYPE* GetDeferral)(ICoreWebView2NewWindowRequestedEventArgs*, ICoreWebView2Deferral**);
  HRESULT(STDMETHODCALLTYPE* get_WindowFeatures)(ICoreWebView2NewWindowRequestedEventArgs*,
                                                  ICoreWebView2WindowFeatures**);
};
QM_WV2_RECORD(ICoreWebView2NewWindowRequestedEventArgs)

struct ICoreWebView2WindowFeaturesVtbl {
  // The position values count only when get_HasPosition gives TRUE, and the size values only when
  // get_HasSize does.
  QM_WV2_UNKNOWN(ICoreWebView2WindowFeatures)
  HRESULT(STDMETHODCALLTYPE* get_HasPosition)(ICoreWebView2WindowFeatures*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* get_HasSize)(ICoreWebView2WindowFeatures*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* get_Left)(ICoreWebView2WindowFeatures*, UINT32*);
  HRESULT(STDMETHODCALLTYPE* get_Top)(ICoreWebView2WindowFeatures*, UINT32*);
  // Height stands before width. Both have the same signature, so a swap would compile if the check
  // that get_Width is in slot 8 did not catch it.
  HRESULT(STDMETHODCALLTYPE* get_Height)(ICoreWebView2WindowFeatures*, UINT32*);
  HRESULT(STDMETHODCALLTYPE* get_Width)(ICoreWebView2WindowFeatures*, UINT32*);
  void* get_ShouldDisplayMenuBar;
  void* get_ShouldDisplayStatus;
  void* get_ShouldDisplayToolbar;
  void* get_ShouldDisplayScrollBars;
};
QM_WV2_RECORD(ICoreWebView2WindowFeatures)

#undef QM_WV2_RECORD

// The loader's one export.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(LPCWSTR browserFolder, LPCWSTR userDataFolder,
                                                     IUnknown* options, EnvironmentCompletedHandler* handler);
// A narrow string because GetProcAddress takes export names in that form.
inline constexpr const char* kCreateEnvironmentName = "CreateCoreWebView2EnvironmentWithOptions";

// Slot numbers (IUnknown's three first) of every entry the program calls, as
// the interface definitions number them.
#define QM_WV2_SLOT(T, m, n) static_assert(offsetof(T, m) / sizeof(void*) == (n), #T "::" #m)
// The byte offset divided by the pointer size is the slot. In a 64-bit build this entry follows
// three pointers, at byte 24, and 24 / 8 = 3; in a 32-bit build 12 / 4 gives the same.
QM_WV2_SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller, 3);
// A placeholder, pinned because it is the table's last entry: with five entries after IUnknown's
// three, the last must be slot 7, so a lost or doubled line shows here.
QM_WV2_SLOT(ICoreWebView2EnvironmentVtbl, remove_NewBrowserVersionAvailable, 7);
QM_WV2_SLOT(ICoreWebView2ControllerVtbl, put_IsVisible, 4);
QM_WV2_SLOT(ICoreWebView2ControllerVtbl, put_Bounds, 6);
QM_WV2_SLOT(ICoreWebView2ControllerVtbl, MoveFocus, 12);
QM_WV2_SLOT(ICoreWebView2ControllerVtbl, NotifyParentWindowPositionChanged, 23);
QM_WV2_SLOT(ICoreWebView2ControllerVtbl, Close, 24);
QM_WV2_SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2, 25);
QM_WV2_SLOT(ICoreWebView2Vtbl, get_Settings, 3);
QM_WV2_SLOT(ICoreWebView2Vtbl, Navigate, 5);
QM_WV2_SLOT(ICoreWebView2Vtbl, add_NavigationStarting, 7);
// Ten add and remove pairs fill slots 7 to 26 and the two calls that register scripts take 27 and
// 28, which leaves 29.
QM_WV2_SLOT(ICoreWebView2Vtbl, ExecuteScript, 29);
QM_WV2_SLOT(ICoreWebView2Vtbl, add_NewWindowRequested, 44);
QM_WV2_SLOT(ICoreWebView2Vtbl, add_DocumentTitleChanged, 46);
QM_WV2_SLOT(ICoreWebView2Vtbl, get_DocumentTitle, 48);
QM_WV2_SLOT(ICoreWebView2Vtbl, add_WindowCloseRequested, 59);
QM_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsStatusBarEnabled, 10);
QM_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled, 12);
QM_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
// After the 21 first-version slots come two pairs, 21 to 24, then this setting's getter at 25 and
// its setter at 26.
QM_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsPasswordAutosaveEnabled, 26);
QM_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsGeneralAutofillEnabled, 28);
QM_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel, 8);
QM_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, GetDeferral, 9);
QM_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_WindowFeatures, 10);
QM_WV2_SLOT(ICoreWebView2WindowFeaturesVtbl, get_Width, 8);
QM_WV2_SLOT(ICoreWebView2DeferralVtbl, Complete, 3);
#undef QM_WV2_SLOT
// Three IUnknown entries and nine get and put pairs make 21, so the first later entry has index
// 21. An entry added or lost before it breaks the build here.
static_assert(offsetof(ICoreWebView2SettingsVtbl, get_UserAgent) / sizeof(void*) == kSettingsV1Slots);

}  // namespace qm::wv2

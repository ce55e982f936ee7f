// The WebView2 COM interfaces the Windows window calls, declared here as plain C vtables.
//
// Only the members the window uses have a typed slot; every other slot before them is a
// placeholder (`Unused`), so the position of each typed member is its slot number in the
// interface's binary layout. Slot order follows the interfaces' published vtable declarations
// (QueryInterface, AddRef and Release first, then the members in declaration order, a derived
// interface's members after its base's). tests/unit/webview2_slots_win_test.cpp holds the table
// of slot numbers and checks every typed member against it.
#pragma once

#ifdef _WIN32

#include <windows.h>
// IUnknown, GUIDs and the COM task allocator (left out of windows.h by WIN32_LEAN_AND_MEAN).
#include <objbase.h>

#include <cstdint>

namespace qelvan::webview2 {

//! A slot the window never calls; it only keeps the following slots in place.
using Unused = void*;

struct EventToken {
  std::int64_t value;
};

//! COREWEBVIEW2_COLOR: alpha, red, green, blue, passed by value.
struct Color {
  BYTE a, r, g, b;
};

enum PermissionKind : int {
  kPermissionUnknown = 0,
  kPermissionMicrophone = 1,
  kPermissionCamera = 2,
  kPermissionGeolocation = 3,
  kPermissionNotifications = 4,
};

enum PermissionState : int {
  kPermissionDefault = 0,
  kPermissionAllow = 1,
  kPermissionDeny = 2,
};

enum DownloadState : int {
  kDownloadInProgress = 0,
  kDownloadInterrupted = 1,
  kDownloadCompleted = 2,
};

//! IUnknown's three slots at the head of every vtable.
template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
  ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};

struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct NavigationStartingArgs;
struct NewWindowRequestedArgs;
struct PermissionRequestedArgs;
struct DownloadStartingArgs;
struct DownloadOperation;

//! A completion or event handler the window implements: IUnknown, then Invoke.
template <class Self, class Sender, class Args>
struct HandlerSlots {
  UnknownSlots<Self> unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)(Self* self, Sender sender, Args args);
};

// --- ICoreWebView2Environment ------------------------------------------------------------------
struct EnvironmentVtbl;
struct Environment {
  const EnvironmentVtbl* vtbl;
};
struct ControllerCompletedHandler;
struct EnvironmentVtbl {
  UnknownSlots<Environment> unknown;                                  // 0-2
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(           // 3
      Environment* self, HWND parent, ControllerCompletedHandler* handler);
};

// --- ICoreWebView2Controller, ICoreWebView2Controller2 -----------------------------------------
// Slots 26 and 27 exist only on the pointer that QueryInterface gives for kIidController2.
struct ControllerVtbl;
struct Controller {
  const ControllerVtbl* vtbl;
};
struct ControllerVtbl {
  UnknownSlots<Controller> unknown;                                   // 0-2
  Unused get_IsVisible;                                               // 3
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller* self, BOOL visible);  // 4
  Unused get_Bounds;                                                  // 5
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller* self, RECT bounds);      // 6
  Unused slots_7_to_23[17];                                           // zoom, focus, keys, parent
  Unused Close;                                                       // 24
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller* self, WebView** web_view);  // 25
  Unused get_DefaultBackgroundColor;                                  // 26 (Controller2)
  HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)(Controller* self, Color color);  // 27
};

// --- ICoreWebView2 up to ICoreWebView2_4 -------------------------------------------------------
// Slots 61 and later exist only on the pointer that QueryInterface gives for kIidWebView4.
struct NavigationStartingHandler;
struct PermissionRequestedHandler;
struct NewWindowRequestedHandler;
struct DownloadStartingHandler;
struct ExecuteScriptCompletedHandler;

struct WebViewVtbl;
struct WebView {
  const WebViewVtbl* vtbl;
};
struct WebViewVtbl {
  UnknownSlots<WebView> unknown;                                                        // 0-2
  HRESULT(STDMETHODCALLTYPE* get_Settings)(WebView* self, Settings** settings);          // 3
  Unused get_Source;                                                                    // 4
  HRESULT(STDMETHODCALLTYPE* Navigate)(WebView* self, LPCWSTR uri);                     // 5
  Unused NavigateToString;                                                              // 6
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(                                   // 7
      WebView* self, NavigationStartingHandler* handler, EventToken* token);
  Unused slots_8_to_22[15];  // content, source, history and frame events, script dialogs
  HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)(                                  // 23
      WebView* self, PermissionRequestedHandler* handler, EventToken* token);
  Unused slots_24_to_28[5];  // process failures, document-created scripts
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(                                            // 29
      WebView* self, LPCWSTR script, ExecuteScriptCompletedHandler* handler);
  Unused slots_30_to_43[14];  // preview, reload, web messages, dev-tools protocol, history
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(                                   // 44
      WebView* self, NewWindowRequestedHandler* handler, EventToken* token);
  Unused slots_45_to_74[30];  // title, host objects, full screen, resources, _2, _3, frames
  HRESULT(STDMETHODCALLTYPE* add_DownloadStarting)(                                     // 75 (_4)
      WebView* self, DownloadStartingHandler* handler, EventToken* token);
};

// --- ICoreWebView2Settings ---------------------------------------------------------------------
struct SettingsVtbl;
struct Settings {
  const SettingsVtbl* vtbl;
};
struct SettingsVtbl {
  UnknownSlots<Settings> unknown;                                                       // 0-2
  Unused slots_3_to_11[9];  // script, web messages, script dialogs, status bar, get dev tools
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(Settings* self, BOOL enabled);     // 12
  Unused get_AreDefaultContextMenusEnabled;                                             // 13
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings* self, BOOL enabled);  // 14
};

// --- Event arguments ---------------------------------------------------------------------------
struct NavigationStartingArgsVtbl;
struct NavigationStartingArgs {
  const NavigationStartingArgsVtbl* vtbl;
};
struct NavigationStartingArgsVtbl {
  UnknownSlots<NavigationStartingArgs> unknown;                                         // 0-2
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingArgs* self, LPWSTR* uri);       // 3
  Unused slots_4_to_7[4];  // user initiated, redirected, request headers, get_Cancel
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingArgs* self, BOOL cancel);    // 8
};

struct NewWindowRequestedArgsVtbl;
struct NewWindowRequestedArgs {
  const NewWindowRequestedArgsVtbl* vtbl;
};
struct NewWindowRequestedArgsVtbl {
  UnknownSlots<NewWindowRequestedArgs> unknown;                                         // 0-2
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NewWindowRequestedArgs* self, LPWSTR* uri);       // 3
  Unused put_NewWindow;                                                                 // 4
  Unused get_NewWindow;                                                                 // 5
  HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowRequestedArgs* self, BOOL handled);  // 6
};

struct PermissionRequestedArgsVtbl;
struct PermissionRequestedArgs {
  const PermissionRequestedArgsVtbl* vtbl;
};
struct PermissionRequestedArgsVtbl {
  UnknownSlots<PermissionRequestedArgs> unknown;                                        // 0-2
  HRESULT(STDMETHODCALLTYPE* get_Uri)(PermissionRequestedArgs* self, LPWSTR* uri);      // 3
  HRESULT(STDMETHODCALLTYPE* get_PermissionKind)(PermissionRequestedArgs* self, int* kind);  // 4
  Unused get_IsUserInitiated;                                                           // 5
  Unused get_State;                                                                     // 6
  HRESULT(STDMETHODCALLTYPE* put_State)(PermissionRequestedArgs* self, int state);      // 7
};

struct DownloadStartingArgsVtbl;
struct DownloadStartingArgs {
  const DownloadStartingArgsVtbl* vtbl;
};
struct DownloadStartingArgsVtbl {
  UnknownSlots<DownloadStartingArgs> unknown;                                           // 0-2
  HRESULT(STDMETHODCALLTYPE* get_DownloadOperation)(                                    // 3
      DownloadStartingArgs* self, DownloadOperation** operation);
  Unused get_Cancel;                                                                    // 4
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(DownloadStartingArgs* self, BOOL cancel);      // 5
  HRESULT(STDMETHODCALLTYPE* get_ResultFilePath)(DownloadStartingArgs* self, LPWSTR* path);  // 6
  HRESULT(STDMETHODCALLTYPE* put_ResultFilePath)(DownloadStartingArgs* self, LPCWSTR path);  // 7
  Unused get_Handled;                                                                   // 8
  HRESULT(STDMETHODCALLTYPE* put_Handled)(DownloadStartingArgs* self, BOOL handled);    // 9
};

struct DownloadStateChangedHandler;
struct DownloadOperationVtbl;
struct DownloadOperation {
  const DownloadOperationVtbl* vtbl;
};
struct DownloadOperationVtbl {
  UnknownSlots<DownloadOperation> unknown;                                              // 0-2
  Unused slots_3_to_6[4];  // bytes received, estimated end time
  HRESULT(STDMETHODCALLTYPE* add_StateChanged)(                                         // 7
      DownloadOperation* self, DownloadStateChangedHandler* handler, EventToken* token);
  Unused slots_8_to_14[7];  // remove_StateChanged, uri, disposition, mime type, sizes, end time
  Unused get_ResultFilePath;                                                            // 15
  HRESULT(STDMETHODCALLTYPE* get_State)(DownloadOperation* self, int* state);           // 16
  HRESULT(STDMETHODCALLTYPE* get_InterruptReason)(DownloadOperation* self, int* reason);  // 17
};

// --- The handlers the window implements --------------------------------------------------------
struct EnvironmentCompletedHandler;
using EnvironmentCompletedSlots = HandlerSlots<EnvironmentCompletedHandler, HRESULT, Environment*>;
using ControllerCompletedSlots = HandlerSlots<ControllerCompletedHandler, HRESULT, Controller*>;
using NavigationStartingSlots =
    HandlerSlots<NavigationStartingHandler, WebView*, NavigationStartingArgs*>;
using NewWindowRequestedSlots =
    HandlerSlots<NewWindowRequestedHandler, WebView*, NewWindowRequestedArgs*>;
using PermissionRequestedSlots =
    HandlerSlots<PermissionRequestedHandler, WebView*, PermissionRequestedArgs*>;
using DownloadStartingSlots = HandlerSlots<DownloadStartingHandler, WebView*, DownloadStartingArgs*>;
using DownloadStateChangedSlots =
    HandlerSlots<DownloadStateChangedHandler, DownloadOperation*, IUnknown*>;

struct EnvironmentCompletedHandler {
  const EnvironmentCompletedSlots* vtbl;
};
struct ControllerCompletedHandler {
  const ControllerCompletedSlots* vtbl;
};
struct NavigationStartingHandler {
  const NavigationStartingSlots* vtbl;
};
struct NewWindowRequestedHandler {
  const NewWindowRequestedSlots* vtbl;
};
struct PermissionRequestedHandler {
  const PermissionRequestedSlots* vtbl;
};
struct DownloadStartingHandler {
  const DownloadStartingSlots* vtbl;
};
struct DownloadStateChangedHandler {
  const DownloadStateChangedSlots* vtbl;
};

// --- Interface identifiers ---------------------------------------------------------------------
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIidController2 = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID kIidWebView4 = {0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
inline constexpr GUID kIidEnvironmentCompletedHandler = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidControllerCompletedHandler = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidNavigationStartingHandler = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIidNewWindowRequestedHandler = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIidPermissionRequestedHandler = {0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID kIidDownloadStartingHandler = {0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
inline constexpr GUID kIidDownloadStateChangedHandler = {0x81336594, 0x7ede, 0x4ba9, {0xbf, 0x71, 0xac, 0xf0, 0xa9, 0x5b, 0x58, 0xdd}};

//! CreateWebViewEnvironmentWithOptionsInternal, exported by the runtime's
//! EmbeddedBrowserWebView.dll: (check for a running instance, runtime kind (0: the installed
//! runtime), user-data folder, environment options or null, completion handler).
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance,
                                                              int runtime_kind,
                                                              LPCWSTR user_data_folder,
                                                              IUnknown* options,
                                                              EnvironmentCompletedHandler* handler);

}  // namespace qelvan::webview2

#endif  // _WIN32

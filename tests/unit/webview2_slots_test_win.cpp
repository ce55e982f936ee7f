// The slot of every WebView2 member the window calls or implements, against the interfaces'
// published vtable order (QueryInterface, AddRef, Release, then the members as declared, a
// derived interface after its base). A slot off by one calls the wrong method of the runtime.
#include <gtest/gtest.h>

#include <cstddef>

#include "app/window/webview2_abi.hpp"

namespace qelvan::webview2 {
namespace {

// Counts the pointer-sized entries before the member, which gives its slot as long as every vtable
// entry is one function pointer.
#define SLOT(vtbl, member) (offsetof(vtbl, member) / sizeof(void*))

// Each row pairs the computed slot with the expected one; the member text only labels a failure.
TEST(WebView2Slots, EveryMemberTheWindowUsesSitsInItsPublishedSlot) {
  struct Row {
    const char* member;
    std::size_t slot;
    std::size_t expected;
  };
  const Row rows[] = {
      {"ICoreWebView2Environment::QueryInterface", SLOT(EnvironmentVtbl, unknown.QueryInterface), 0},
      {"ICoreWebView2Environment::Release", SLOT(EnvironmentVtbl, unknown.Release), 2},
      {"ICoreWebView2Environment::CreateCoreWebView2Controller", SLOT(EnvironmentVtbl, CreateCoreWebView2Controller), 3},
      {"ICoreWebView2Controller::put_IsVisible", SLOT(ControllerVtbl, put_IsVisible), 4},
      {"ICoreWebView2Controller::put_Bounds", SLOT(ControllerVtbl, put_Bounds), 6},
      {"ICoreWebView2Controller::get_CoreWebView2", SLOT(ControllerVtbl, get_CoreWebView2), 25},
      {"ICoreWebView2Controller2::put_DefaultBackgroundColor", SLOT(ControllerVtbl, put_DefaultBackgroundColor), 27},
      {"ICoreWebView2::get_Settings", SLOT(WebViewVtbl, get_Settings), 3},
      {"ICoreWebView2::Navigate", SLOT(WebViewVtbl, Navigate), 5},
      {"ICoreWebView2::add_NavigationStarting", SLOT(WebViewVtbl, add_NavigationStarting), 7},
      {"ICoreWebView2::add_PermissionRequested", SLOT(WebViewVtbl, add_PermissionRequested), 23},
      {"ICoreWebView2::ExecuteScript", SLOT(WebViewVtbl, ExecuteScript), 29},
      {"ICoreWebView2::add_NewWindowRequested", SLOT(WebViewVtbl, add_NewWindowRequested), 44},
      {"ICoreWebView2_4::add_DownloadStarting", SLOT(WebViewVtbl, add_DownloadStarting), 75},
      {"ICoreWebView2Settings::put_AreDevToolsEnabled", SLOT(SettingsVtbl, put_AreDevToolsEnabled), 12},
      {"ICoreWebView2Settings::put_AreDefaultContextMenusEnabled", SLOT(SettingsVtbl, put_AreDefaultContextMenusEnabled), 14},
      {"ICoreWebView2NavigationStartingEventArgs::get_Uri", SLOT(NavigationStartingArgsVtbl, get_Uri), 3},
      {"ICoreWebView2NavigationStartingEventArgs::put_Cancel", SLOT(NavigationStartingArgsVtbl, put_Cancel), 8},
      {"ICoreWebView2NewWindowRequestedEventArgs::get_Uri", SLOT(NewWindowRequestedArgsVtbl, get_Uri), 3},
      {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled", SLOT(NewWindowRequestedArgsVtbl, put_Handled), 6},
      {"ICoreWebView2PermissionRequestedEventArgs::get_Uri", SLOT(PermissionRequestedArgsVtbl, get_Uri), 3},
      {"ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind", SLOT(PermissionRequestedArgsVtbl, get_PermissionKind), 4},
      {"ICoreWebView2PermissionRequestedEventArgs::put_State", SLOT(PermissionRequestedArgsVtbl, put_State), 7},
      {"ICoreWebView2DownloadStartingEventArgs::get_DownloadOperation", SLOT(DownloadStartingArgsVtbl, get_DownloadOperation), 3},
      {"ICoreWebView2DownloadStartingEventArgs::put_Cancel", SLOT(DownloadStartingArgsVtbl, put_Cancel), 5},
      {"ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath", SLOT(DownloadStartingArgsVtbl, get_ResultFilePath), 6},
      {"ICoreWebView2DownloadStartingEventArgs::put_ResultFilePath", SLOT(DownloadStartingArgsVtbl, put_ResultFilePath), 7},
      {"ICoreWebView2DownloadStartingEventArgs::put_Handled", SLOT(DownloadStartingArgsVtbl, put_Handled), 9},
      {"ICoreWebView2DownloadOperation::add_StateChanged", SLOT(DownloadOperationVtbl, add_StateChanged), 7},
      {"ICoreWebView2DownloadOperation::get_State", SLOT(DownloadOperationVtbl, get_State), 16},
      {"ICoreWebView2DownloadOperation::get_InterruptReason", SLOT(DownloadOperationVtbl, get_InterruptReason), 17},
      // The handlers the window implements: IUnknown, then Invoke.
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke", SLOT(EnvironmentCompletedSlots, Invoke), 3},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke", SLOT(ControllerCompletedSlots, Invoke), 3},
      {"ICoreWebView2NavigationStartingEventHandler::Invoke", SLOT(NavigationStartingSlots, Invoke), 3},
      {"ICoreWebView2NewWindowRequestedEventHandler::Invoke", SLOT(NewWindowRequestedSlots, Invoke), 3},
      {"ICoreWebView2PermissionRequestedEventHandler::Invoke", SLOT(PermissionRequestedSlots, Invoke), 3},
      {"ICoreWebView2DownloadStartingEventHandler::Invoke", SLOT(DownloadStartingSlots, Invoke), 3},
      {"ICoreWebView2StateChangedEventHandler::Invoke", SLOT(DownloadStateChangedSlots, Invoke), 3},
  };
  // EXPECT rather than ASSERT, so every misplaced slot is reported in a single run.
  for (const Row& row : rows) EXPECT_EQ(row.slot, row.expected) << row.member;
}

// Values the window passes or reads by value must match the runtime's layout and enumeration
// values.
TEST(WebView2Slots, ValuesPassedByValueHaveTheirPublishedSize) {
  // COREWEBVIEW2_COLOR is four bytes (A, R, G, B) and EventRegistrationToken one 64-bit value.
  EXPECT_EQ(sizeof(Color), 4u);
  // Offsets 0 and 3 fix the channel order, so a colour cannot be passed with its bytes reversed.
  EXPECT_EQ(offsetof(Color, a), 0u);
  EXPECT_EQ(offsetof(Color, b), 3u);
  EXPECT_EQ(sizeof(EventToken), 8u);
  // These constants must equal the values the runtime returns for permission kinds, permission
  // states and download states.
  EXPECT_EQ(kPermissionNotifications, 4);
  EXPECT_EQ(kPermissionAllow, 1);
  EXPECT_EQ(kPermissionDeny, 2);
  EXPECT_EQ(kDownloadCompleted, 2);
}

}  // namespace
}  // namespace qelvan::webview2

# The Windows window's tests under Wine and a virtual X display (tests/window_win/):
# a stand-in WebView2 runtime driving the real window, the error box, and the installer.
# They share one Wine prefix and change its registry, so they never run at the same time.
add_library(fake_webview2_runtime SHARED tests/window_win/fake_webview2_runtime.cpp)
target_include_directories(fake_webview2_runtime PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fake_webview2_runtime PRIVATE ole32 user32)
# The runtime's layout: <version folder>/EBWebView/x64/EmbeddedBrowserWebView.dll.
set(QELVAN_FAKE_RUNTIME ${CMAKE_BINARY_DIR}/fake-webview2-runtime)
set_target_properties(fake_webview2_runtime PROPERTIES
  OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${QELVAN_FAKE_RUNTIME}/EBWebView/x64)

add_test(NAME window_fake_runtime
         COMMAND ${CMAKE_SOURCE_DIR}/tests/window_win/fake_runtime.sh $<TARGET_FILE:qelvan> ${QELVAN_FAKE_RUNTIME})
add_test(NAME window_error_box
         COMMAND ${CMAKE_SOURCE_DIR}/tests/window_win/error_box.sh $<TARGET_FILE:qelvan> ${QELVAN_FAKE_RUNTIME}
                 ${CMAKE_BINARY_DIR}/test-screenshots)
# The installer is made from this build tree first (scripts/windows_installer.sh).
add_test(NAME windows_installer
         COMMAND bash -c "setup=$(\"$0\" \"$1\" \"$1/installer-test\") && \"$2\" \"$setup\" \"$3\" \"$1/test-screenshots\""
                 ${CMAKE_SOURCE_DIR}/scripts/windows_installer.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_SOURCE_DIR}/tests/window_win/installer.sh ${QELVAN_VERSION})
set_tests_properties(window_fake_runtime window_error_box windows_installer PROPERTIES
  TIMEOUT 600 LABELS window RESOURCE_LOCK wine_prefix)

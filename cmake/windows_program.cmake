# qelvan.exe for Windows: the start-up sequence with the WebView2 window, a GUI program (no
# console window), with its icon, manifest and version information compiled in by windres.
# The icon is rendered from packaging/qelvan.svg at build time, as on Linux, and icon.ico is
# also placed beside the program, where the window looks for it (app/platform/places.*).
enable_language(RC)
include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(IMAGEMAGICK_CONVERT convert REQUIRED)
set(qelvan_windows_icon_layers)
foreach(size 16 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/qelvan-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${CMAKE_SOURCE_DIR}/packaging/qelvan.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/qelvan.svg
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND qelvan_windows_icon_layers ${png})
endforeach()
set(QELVAN_ICON_ICO ${CMAKE_BINARY_DIR}/icon.ico)
add_custom_command(
  OUTPUT ${QELVAN_ICON_ICO}
  COMMAND ${IMAGEMAGICK_CONVERT} ${qelvan_windows_icon_layers} ${QELVAN_ICON_ICO}
  DEPENDS ${qelvan_windows_icon_layers}
  COMMENT "Assembling the program icon icon.ico"
  VERBATIM)
add_custom_target(qelvan_icons ALL DEPENDS ${QELVAN_ICON_ICO})

# "1.2.3" → "1,2,3,0" for VERSIONINFO and "1.2.3.0" for the manifest.
string(REGEX MATCHALL "[0-9]+" qelvan_version_parts "${QELVAN_VERSION}")
list(APPEND qelvan_version_parts 0 0 0 0)
list(SUBLIST qelvan_version_parts 0 4 qelvan_version_parts)
list(JOIN qelvan_version_parts "," QELVAN_VERSION_COMMAS)
list(JOIN qelvan_version_parts "." QELVAN_VERSION_QUAD)
set(QELVAN_MANIFEST_FILE ${CMAKE_BINARY_DIR}/resources/qelvan.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/qelvan.manifest ${QELVAN_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/qelvan.rc.in ${CMAKE_BINARY_DIR}/resources/qelvan.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/resources/qelvan.rc PROPERTIES
  OBJECT_DEPENDS "${QELVAN_ICON_ICO};${QELVAN_MANIFEST_FILE}")

add_executable(qelvan WIN32 qelvan.cpp app/main.cpp
  app/window/window_win.cpp app/window/window_runtime_win.cpp app/window/window_downloads_win.cpp
  app/window/window_permissions_win.cpp app/window/window_links_win.cpp
  ${CMAKE_BINARY_DIR}/resources/qelvan.rc)
add_dependencies(qelvan qelvan_icons)
target_link_libraries(qelvan PRIVATE qelvan_core ole32 shell32 user32 gdi32 advapi32)

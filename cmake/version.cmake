# QELVAN_VERSION from its one home, APP_VERSION in app/platform/config.hpp.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/platform/config.hpp)
file(STRINGS ${CMAKE_SOURCE_DIR}/app/platform/config.hpp qelvan_version_line REGEX "APP_VERSION = \"[^\"]+\"")
string(REGEX MATCH "\"([^\"]+)\"" qelvan_version_match "${qelvan_version_line}")
set(QELVAN_VERSION "${CMAKE_MATCH_1}")
if(NOT QELVAN_VERSION)
  message(FATAL_ERROR "APP_VERSION not found in app/platform/config.hpp")
endif()

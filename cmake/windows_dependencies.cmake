# The libraries of the Windows cross build, under the same target names the Linux build gets
# from find_package and pkg-config, so that the rest of CMakeLists.txt is shared.
# QELVAN_WINDOWS_DEPS is the folder scripts/windows_deps.sh fills from Debian's packages.
if(NOT QELVAN_WINDOWS_DEPS OR NOT EXISTS ${QELVAN_WINDOWS_DEPS}/include/httplib.h)
  message(FATAL_ERROR "QELVAN_WINDOWS_DEPS must name the folder scripts/windows_deps.sh prints")
endif()
set(deps ${QELVAN_WINDOWS_DEPS})

find_package(Threads REQUIRED)

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${deps}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${deps}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# zlib from Debian's MinGW package (libz-mingw-w64-dev), its static library: the folder must
# run without zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${deps}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)

# Header-only: nlohmann-json, spdlog with fmt (both header-only here), cpp-httplib's single
# header with OpenSSL, as Debian builds it for Linux (compression stays off: the program
# asks for none and answers loopback requests uncompressed).
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32;crypt32")

# GoogleTest compiled from Debian's sources with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(part gtest gtest_main gmock)
  if(NOT TARGET GTest::${part})
    add_library(GTest::${part} ALIAS ${part})
  endif()
endforeach()

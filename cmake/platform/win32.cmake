# The Windows build (cmake/mingw-w64.cmake): libraries from the dependency
# cache of scripts/build-windows-deps.sh, the host's RapidJSON headers and
# protoc, and every program linked statically so that it runs without the
# MinGW runtime DLLs beside it.
if(NOT EXISTS "${VEX_WIN_PREFIX}/lib/libtomcrypt.a")
  message(FATAL_ERROR "No cross-built libraries in ${VEX_WIN_PREFIX}: run scripts/build-windows-deps.sh first")
endif()

find_package(Threads REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(Protobuf CONFIG REQUIRED)
# The generated code must come from the protoc of the same version.
find_program(Protobuf_PROTOC_EXECUTABLE NAMES protoc PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# LibTomCrypt before LibTomMath: the static link resolves left to right.
add_library(vex_tommath STATIC IMPORTED)
set_target_properties(vex_tommath PROPERTIES
  IMPORTED_LOCATION "${VEX_WIN_PREFIX}/lib/libtommath.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VEX_WIN_PREFIX}/include")
add_library(vex_tomcrypt STATIC IMPORTED)
set_target_properties(vex_tomcrypt PROPERTIES
  IMPORTED_LOCATION "${VEX_WIN_PREFIX}/lib/libtomcrypt.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VEX_WIN_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES vex_tommath)

# RapidJSON is headers only: the host's copy, seen through a folder that
# holds nothing else (the host's /usr/include must not reach the cross
# compiler). SYSTEM, so its deprecation warnings do not trip -Werror.
find_path(RAPIDJSON_HOST_DIR rapidjson/document.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(RAPIDJSON_INCLUDE_DIR ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${RAPIDJSON_INCLUDE_DIR})
file(CREATE_LINK ${RAPIDJSON_HOST_DIR}/rapidjson ${RAPIDJSON_INCLUDE_DIR}/rapidjson SYMBOLIC)

# The wide Windows API, C99 printf formats (%zu, %lld, %ls) in the C library,
# and Windows 10 as the oldest system the program asks for.
add_compile_definitions(UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=1 NOMINMAX
                        _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)
add_link_options(-static -static-libgcc -static-libstdc++)

set(VEX_PLATFORM_LIBRARIES
  CURL::libcurl protobuf::libprotobuf vex_tomcrypt Threads::Threads
  bcrypt crypt32 winhttp advapi32 shell32 shlwapi user32 gdi32 comctl32 ole32 uuid version
  pathcch ws2_32 iphlpapi secur32 normaliz wldap32)

# The program is a GUI-subsystem executable with the wide entry point.
set(VEX_PROGRAM_ENTRY ${CMAKE_SOURCE_DIR}/src/platform/win32/program_entry_win.cc)
set(VEX_PROGRAM_LINK_OPTIONS -municode -mwindows)

# Test programs run under Wine in the build's private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${CMAKE_SOURCE_DIR}/scripts/wine/run.sh ${CMAKE_BINARY_DIR}/wine-prefix)

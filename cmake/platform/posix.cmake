# The Linux build: Debian's development packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(X11 REQUIRED)
pkg_check_modules(TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
pkg_check_modules(TOMMATH REQUIRED IMPORTED_TARGET libtommath)
# The tooltip's UTF-8 text (Xft) and the StatusNotifierItem on the session
# bus (sd-bus).
pkg_check_modules(XFT REQUIRED IMPORTED_TARGET xft xrender fontconfig)
pkg_check_modules(SDBUS REQUIRED IMPORTED_TARGET libsystemd)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)

set(VEX_PLATFORM_LIBRARIES
  CURL::libcurl OpenSSL::Crypto OpenSSL::SSL protobuf::libprotobuf
  PkgConfig::TOMCRYPT PkgConfig::TOMMATH X11::X11 PkgConfig::XFT PkgConfig::SDBUS Threads::Threads rt)

set(VEX_PROGRAM_ENTRY ${CMAKE_SOURCE_DIR}/src/app/main.cc)
set(VEX_PROGRAM_LINK_OPTIONS)

# Toolchain for the Windows program: Debian's MinGW-w64 cross compilers
# (the -posix thread model, for std::thread), with the libraries of
# scripts/build-windows-deps.sh from VEX_WIN_DEPS_DIR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEX_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VEX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VEX_MINGW_HOST}-windres)
set(CMAKE_OBJCOPY ${VEX_MINGW_HOST}-objcopy)

if(NOT VEX_WIN_DEPS_DIR)
  if(DEFINED ENV{VEX_WIN_DEPS_DIR})
    set(VEX_WIN_DEPS_DIR "$ENV{VEX_WIN_DEPS_DIR}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(VEX_WIN_DEPS_DIR "$ENV{XDG_CACHE_HOME}/hollow-ridge-win64-deps")
  else()
    set(VEX_WIN_DEPS_DIR "$ENV{HOME}/.cache/hollow-ridge-win64-deps")
  endif()
endif()
set(VEX_WIN_DEPS_DIR "${VEX_WIN_DEPS_DIR}" CACHE PATH "Cache folder of the cross-built libraries")
set(VEX_WIN_PREFIX "${VEX_WIN_DEPS_DIR}/prefix")
# try_compile projects get the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEX_WIN_DEPS_DIR)

# Libraries and headers come from the cross prefix and the dependency cache
# only; programs (protoc, objcopy, the shells) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${VEX_WIN_PREFIX} /usr/${VEX_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

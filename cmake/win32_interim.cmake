# Windows build only: the interim parts of cmake/platform/win32_interim/
# (see its README) for each facility whose Windows implementation is not
# in the tree yet.
if(NOT WIN32)
  return()
endif()

set(interim_dir ${CMAKE_SOURCE_DIR}/cmake/platform/win32_interim)
set(interim_used)

# The crypto provider still calls OpenSSL directly: keep its portable parts,
# replace the OpenSSL ones.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/gvs/hash.cc hash_uses_openssl REGEX "#include <openssl/")
if(hash_uses_openssl)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/gvs/hash.cc ${CMAKE_SOURCE_DIR}/src/gvs/rsa_key.cc
    TARGET_DIRECTORY vexcore PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(vexcore PRIVATE ${interim_dir}/gvs_crypto_interim.cc)
  target_include_directories(vexcore PRIVATE ${interim_dir})
  list(APPEND interim_used crypto)
endif()

# The group-ID code measures UTF-16 units with a test that can never be true
# for a 16-bit wchar_t (and is not needed there).
file(STRINGS ${CMAKE_SOURCE_DIR}/src/config/destination_paths.cc wide_unit_test REGEX "> 0xFFFF")
if(wide_unit_test)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/config/destination_paths.cc
    TARGET_DIRECTORY vexcore PROPERTIES COMPILE_OPTIONS -Wno-type-limits)
endif()

set(VEX_WIN32_INTERIM_PARTS ${interim_used})
if(interim_used)
  message(WARNING "Windows build with interim parts that are not fit to ship: ${interim_used}")
endif()

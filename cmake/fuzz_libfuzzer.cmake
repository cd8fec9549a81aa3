# libFuzzer builds of the fuzz targets for long runs (fuzz/run.sh): with
# clang and VEX_LIBFUZZER=ON, every fuzz/<target>_fuzz.cc becomes an
# executable <target>_libfuzzer, and the program's code is instrumented for
# coverage. Combine with VEX_SANITIZE=ON for ASan + UBSan.
option(VEX_LIBFUZZER "Build <target>_libfuzzer executables with clang's libFuzzer" OFF)

if(VEX_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEX_LIBFUZZER needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage for the fuzzer; clang's extra warnings must not stop a fuzz build.
  target_compile_options(vexcore PRIVATE -fsanitize=fuzzer-no-link -Wno-error)
  if(VEX_SANITIZE)
    target_compile_options(vexcore PRIVATE -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/ubsan_ignore.txt)
  endif()
  file(GLOB VEX_LIBFUZZER_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cc)
  foreach(fuzz_file IN LISTS VEX_LIBFUZZER_FILES)
    get_filename_component(name ${fuzz_file} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" target_name ${name})
    add_executable(${target_name}_libfuzzer ${fuzz_file})
    target_compile_options(${target_name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    if(VEX_SANITIZE)
      target_compile_options(${target_name}_libfuzzer PRIVATE
        -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/ubsan_ignore.txt)
    endif()
    target_link_options(${target_name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target_name}_libfuzzer PRIVATE vexcore)
  endforeach()
endif()

# One configuration of the whole project with a given build type, key folder
# and test-key flag, checked against what the key guard must do:
#
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DBUILD_TYPE=... -DKEY_DIR=...
#         [-DALLOW=ON|OFF] [-DEXTRA_CXX_FLAGS=...] [-DMAKE_KEYS=ON]
#         -DEXPECT=refused|test-keys|real-keys -P key_guard_case.cmake
#
# MAKE_KEYS: KEY_DIR is first filled with three fresh RSA-2048 public keys,
# keys of nobody's test fixtures.
#
# refused:   the configuration fails and says why;
# test-keys: it succeeds, the generated key table is marked as test keys and
#            the configure output says so;
# real-keys: it succeeds, unmarked, without that notice.
foreach(required SOURCE_DIR SCRATCH KEY_DIR EXPECT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "key_guard_case: ${required} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
if(MAKE_KEYS)
  find_program(OPENSSL openssl REQUIRED)
  file(REMOVE_RECURSE "${KEY_DIR}")
  file(MAKE_DIRECTORY "${KEY_DIR}")
  foreach(name prod dev cert)
    execute_process(COMMAND ${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
                            -out "${KEY_DIR}/${name}.key" RESULT_VARIABLE made ERROR_VARIABLE made_err)
    if(made EQUAL 0)
      execute_process(COMMAND ${OPENSSL} pkey -in "${KEY_DIR}/${name}.key" -pubout -out "${KEY_DIR}/${name}.pem"
                      RESULT_VARIABLE made ERROR_VARIABLE made_err)
    endif()
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "key_guard_case: openssl could not make ${name}.pem: ${made_err}")
    endif()
  endforeach()
endif()
set(arguments -S "${SOURCE_DIR}" -B "${SCRATCH}" -DVEX_BUILD_TESTS=OFF "-DVEX_GVS_KEY_DIR=${KEY_DIR}"
              "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
if(DEFINED ALLOW)
  list(APPEND arguments "-DVEX_ALLOW_TEST_KEYS=${ALLOW}")
endif()
if(DEFINED EXTRA_CXX_FLAGS)
  list(APPEND arguments "-DCMAKE_CXX_FLAGS=${EXTRA_CXX_FLAGS}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${arguments}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
# CMake folds long messages; compare the words only.
string(REGEX REPLACE "[ \n]+" " " words "${output}")

set(failures "")
set(table "${SCRATCH}/generated/gvs_key_table.h")
if(EXPECT STREQUAL "refused")
  if(status EQUAL 0)
    string(APPEND failures "configuration succeeded; ")
  endif()
  if(NOT words MATCHES "would pin the repository's GVS test keys")
    string(APPEND failures "no refusal message; ")
  endif()
  if(NOT words MATCHES "VEX_ALLOW_TEST_KEYS=ON")
    string(APPEND failures "the message does not name the flag; ")
  endif()
  if(EXISTS "${table}")
    string(APPEND failures "a key table was generated; ")
  endif()
else()
  if(NOT status EQUAL 0)
    string(APPEND failures "configuration failed (${status}); ")
  endif()
  if(EXPECT STREQUAL "test-keys")
    set(marker "kGvsUsesTestKeys = true;")
    if(NOT words MATCHES "GVS key table: test keys from")
      string(APPEND failures "no test-key notice; ")
    endif()
  else()
    set(marker "kGvsUsesTestKeys = false;")
    if(words MATCHES "GVS key table: test keys")
      string(APPEND failures "test-key notice for real keys; ")
    endif()
  endif()
  if(NOT EXISTS "${table}")
    string(APPEND failures "no key table; ")
  else()
    file(READ "${table}" table_text)
    string(FIND "${table_text}" "${marker}" found)
    if(found EQUAL -1)
      string(APPEND failures "key table lacks '${marker}'; ")
    endif()
  endif()
endif()

if(failures)
  message(FATAL_ERROR "build type '${BUILD_TYPE}', flag '${ALLOW}', keys ${KEY_DIR}: ${failures}\n${output}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "build type '${BUILD_TYPE}', flag '${ALLOW}': ${EXPECT} as expected")

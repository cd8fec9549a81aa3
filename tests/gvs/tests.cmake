# Linux build only: the configure checks and the scenario tests run Linux programs.
if(WIN32)
  return()
endif()

# The test-key guard, configuring the whole project once per case: every
# build type but Debug, in any spelling, refuses the repository's test keys
# (marked by TEST_KEYS, or copied without the marker) unless
# VEX_ALLOW_TEST_KEYS=ON; so does a Debug build whose flags optimise; real
# keys configure everywhere, unmarked.
set(VEX_GVS_UNMARKED_KEYS ${CMAKE_BINARY_DIR}/gvs-unmarked-keys)
file(MAKE_DIRECTORY ${VEX_GVS_UNMARKED_KEYS})
foreach(name prod dev cert)
  file(COPY ${CMAKE_SOURCE_DIR}/keys/${name}.pem DESTINATION ${VEX_GVS_UNMARKED_KEYS})
endforeach()

# Each case: name | build type | key folder (repo, unmarked, fresh) | flag
# (-, ON, OFF) | extra CXX flags (-) | expected outcome.
set(VEX_KEY_GUARD_CASES
  "release_marked|Release|repo|-|-|refused"
  "release_lower|release|repo|-|-|refused"
  "release_upper|RELEASE|repo|-|-|refused"
  "release_flag_off|Release|repo|OFF|-|refused"
  "relwithdebinfo|RelWithDebInfo|repo|-|-|refused"
  "relwithdebinfo_lower|relwithdebinfo|repo|-|-|refused"
  "relwithdebinfo_upper|RELWITHDEBINFO|repo|-|-|refused"
  "minsizerel|MinSizeRel|repo|-|-|refused"
  "minsizerel_lower|minsizerel|repo|-|-|refused"
  "minsizerel_upper|MINSIZEREL|repo|-|-|refused"
  "none|None|repo|-|-|refused"
  "custom|Profile|repo|-|-|refused"
  "default|-|repo|-|-|refused"
  "debug_optimised|Debug|repo|-|-O2|refused"
  "release_unmarked|Release|unmarked|-|-|refused"
  "relwithdebinfo_unmarked|RelWithDebInfo|unmarked|-|-|refused"
  "release_allowed|Release|repo|ON|-|test-keys"
  "release_lower_allowed|release|repo|ON|-|test-keys"
  "release_upper_allowed|RELEASE|repo|ON|-|test-keys"
  "relwithdebinfo_allowed|RelWithDebInfo|repo|ON|-|test-keys"
  "relwithdebinfo_lower_allowed|relwithdebinfo|repo|ON|-|test-keys"
  "minsizerel_allowed|MinSizeRel|repo|ON|-|test-keys"
  "minsizerel_upper_allowed|MINSIZEREL|repo|ON|-|test-keys"
  "none_allowed|None|repo|ON|-|test-keys"
  "default_allowed|-|repo|ON|-|test-keys"
  "debug_optimised_allowed|Debug|repo|ON|-O2|test-keys"
  "release_unmarked_allowed|Release|unmarked|ON|-|test-keys"
  "debug|Debug|repo|-|-|test-keys"
  "debug_lower|debug|repo|-|-|test-keys"
  "debug_upper|DEBUG|repo|-|-|test-keys"
  "debug_allowed|Debug|repo|ON|-|test-keys"
  "debug_unoptimised|Debug|repo|-|-O0|test-keys"
  "debug_unmarked|Debug|unmarked|-|-|test-keys"
  "release_real_keys|Release|fresh|-|-|real-keys"
  "relwithdebinfo_real_keys_allowed|RelWithDebInfo|fresh|ON|-|real-keys"
  "debug_real_keys|Debug|fresh|-|-|real-keys")
foreach(case IN LISTS VEX_KEY_GUARD_CASES)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 type)
  list(GET fields 2 keys)
  list(GET fields 3 flag)
  list(GET fields 4 cxx_flags)
  list(GET fields 5 expect)
  set(scratch ${CMAKE_BINARY_DIR}/gvs-key-guard/${name})
  set(arguments -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSCRATCH=${scratch}/build -DEXPECT=${expect})
  if(type STREQUAL "-")
    list(APPEND arguments -DBUILD_TYPE=)
  else()
    list(APPEND arguments -DBUILD_TYPE=${type})
  endif()
  if(keys STREQUAL "repo")
    list(APPEND arguments -DKEY_DIR=${CMAKE_SOURCE_DIR}/keys)
  elseif(keys STREQUAL "unmarked")
    list(APPEND arguments -DKEY_DIR=${VEX_GVS_UNMARKED_KEYS})
  else()
    list(APPEND arguments -DKEY_DIR=${scratch}/keys -DMAKE_KEYS=ON)
  endif()
  if(NOT flag STREQUAL "-")
    list(APPEND arguments -DALLOW=${flag})
  endif()
  if(NOT cxx_flags STREQUAL "-")
    list(APPEND arguments -DEXTRA_CXX_FLAGS=${cxx_flags})
  endif()
  add_test(NAME gvs_key_guard_${name}
           COMMAND ${CMAKE_COMMAND} ${arguments} -P ${CMAKE_CURRENT_LIST_DIR}/key_guard_case.cmake)
  set_tests_properties(gvs_key_guard_${name} PROPERTIES TIMEOUT 120)
endforeach()

# The scenario tests start the local game-variables service.
add_dependencies(gvs_gvs_scenario_test gvs-server)

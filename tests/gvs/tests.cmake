# Linux build only: the configure checks and the scenario tests run Linux programs.
if(WIN32)
  return()
endif()

# A Release configuration that would pin the repository's test keys must
# stop, whether the marker file sits beside the keys or the keys were copied
# without it.
set(VEX_GVS_UNMARKED_KEYS ${CMAKE_BINARY_DIR}/gvs-unmarked-keys)
file(MAKE_DIRECTORY ${VEX_GVS_UNMARKED_KEYS})
foreach(name prod dev cert)
  file(COPY ${CMAKE_SOURCE_DIR}/keys/${name}.pem DESTINATION ${VEX_GVS_UNMARKED_KEYS})
endforeach()

foreach(variant marked unmarked)
  if(variant STREQUAL "marked")
    set(key_dir ${CMAKE_SOURCE_DIR}/keys)
  else()
    set(key_dir ${VEX_GVS_UNMARKED_KEYS})
  endif()
  add_test(NAME gvs_release_refuses_${variant}_test_keys
           COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/gvs-release-${variant}
                   -DCMAKE_BUILD_TYPE=Release -DVEX_BUILD_TESTS=OFF -DVEX_GVS_KEY_DIR=${key_dir})
  set_tests_properties(gvs_release_refuses_${variant}_test_keys PROPERTIES
                       PASS_REGULAR_EXPRESSION "would pin the repository's GVS test keys" TIMEOUT 120)
endforeach()
add_test(NAME gvs_release_allows_test_keys_when_asked
         COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/gvs-release-allowed
                 -DCMAKE_BUILD_TYPE=Release -DVEX_BUILD_TESTS=OFF -DVEX_ALLOW_TEST_KEYS=ON)
set_tests_properties(gvs_release_allows_test_keys_when_asked PROPERTIES
                     PASS_REGULAR_EXPRESSION "GVS key table: test keys" TIMEOUT 120)

# The scenario tests start the local game-variables service.
add_dependencies(gvs_gvs_scenario_test gvs-server)

# The GVS public-key table: at configure time the three PEM files of
# VEX_GVS_KEY_DIR become their base64 DER texts and the base64 SHA-256 pins
# of those texts, written to ${VEX_GENERATED_DIR}/gvs_key_table.h.
#
# The repository's keys/ hold test keys (their private halves are test
# fixtures). Test keys are recognised by the marker file TEST_KEYS beside
# them or by a pin equal to one of the repository's keys. Only a Debug build
# (no optimisation asked for in its flags) may pin them as it is; every other
# build type, in any spelling, and with it every package, stops here unless
# VEX_ALLOW_TEST_KEYS is ON. A program that pins them says so at start-up.

# Standard base64 of the bytes written as lower-case hex in `hex`.
function(vex_hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(result "")
  set(pos 0)
  while(pos LESS hex_length)
    math(EXPR remaining "${hex_length} - ${pos}")
    if(remaining GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${remaining})
    endif()
    string(SUBSTRING "${hex}" ${pos} ${take} chunk)
    # Pad the group to three bytes; the missing bytes become "=".
    set(padded "${chunk}")
    string(LENGTH "${padded}" padded_length)
    while(padded_length LESS 6)
      string(APPEND padded "0")
      string(LENGTH "${padded}" padded_length)
    endwhile()
    math(EXPR value "0x${padded}")
    math(EXPR s0 "(${value} >> 18) & 63")
    math(EXPR s1 "(${value} >> 12) & 63")
    math(EXPR s2 "(${value} >> 6) & 63")
    math(EXPR s3 "${value} & 63")
    string(SUBSTRING "${alphabet}" ${s0} 1 c0)
    string(SUBSTRING "${alphabet}" ${s1} 1 c1)
    string(SUBSTRING "${alphabet}" ${s2} 1 c2)
    string(SUBSTRING "${alphabet}" ${s3} 1 c3)
    if(take EQUAL 2)
      set(c2 "=")
      set(c3 "=")
    elseif(take EQUAL 4)
      set(c3 "=")
    endif()
    string(APPEND result "${c0}${c1}${c2}${c3}")
    math(EXPR pos "${pos} + 6")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# Reads <dir>/<name>.pem: sets <prefix>_KEY (base64 DER text) and
# <prefix>_PIN (base64 SHA-256 of that text).
function(vex_read_gvs_key dir name prefix)
  set(pem_file "${dir}/${name}.pem")
  if(NOT EXISTS "${pem_file}")
    message(FATAL_ERROR "GVS public key ${pem_file} is missing")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
  file(STRINGS "${pem_file}" lines)
  set(in_key FALSE)
  set(seen_key FALSE)
  set(text "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "-----BEGIN PUBLIC KEY-----")
      set(in_key TRUE)
      set(seen_key TRUE)
    elseif(line STREQUAL "-----END PUBLIC KEY-----")
      set(in_key FALSE)
    elseif(in_key)
      string(APPEND text "${line}")
    endif()
  endforeach()
  string(LENGTH "${text}" text_length)
  if(NOT seen_key OR NOT text_length EQUAL 392 OR NOT text MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${pem_file} must hold one RSA-2048 SubjectPublicKeyInfo (PUBLIC KEY) in PEM form")
  endif()
  string(SHA256 digest "${text}")
  vex_hex_to_base64("${digest}" pin)
  set(${prefix}_KEY "${text}" PARENT_SCOPE)
  set(${prefix}_PIN "${pin}" PARENT_SCOPE)
endfunction()

set(VEX_GVS_KEY_NAMES prod dev cert)
set(VEX_GVS_USES_TEST_KEYS FALSE)
if(EXISTS "${VEX_GVS_KEY_DIR}/TEST_KEYS")
  set(VEX_GVS_USES_TEST_KEYS TRUE)
endif()
foreach(name IN LISTS VEX_GVS_KEY_NAMES)
  vex_read_gvs_key("${VEX_GVS_KEY_DIR}" ${name} VEX_GVS_${name})
  if(EXISTS "${CMAKE_SOURCE_DIR}/keys/${name}.pem")
    vex_read_gvs_key("${CMAKE_SOURCE_DIR}/keys" ${name} VEX_REPO_${name})
  endif()
endforeach()
foreach(name IN LISTS VEX_GVS_KEY_NAMES)
  foreach(other IN LISTS VEX_GVS_KEY_NAMES)
    if(DEFINED VEX_REPO_${other}_PIN AND VEX_GVS_${name}_PIN STREQUAL VEX_REPO_${other}_PIN)
      set(VEX_GVS_USES_TEST_KEYS TRUE)
    endif()
  endforeach()
endforeach()

# True unless every configuration of this build is Debug and no flag asks
# for optimisation: Release, RelWithDebInfo, MinSizeRel, None (Debian's
# package builds) and any custom type count as optimised, whatever the case.
function(vex_build_is_optimised out_var)
  set(types ${CMAKE_CONFIGURATION_TYPES})
  if(NOT types)
    set(types "${CMAKE_BUILD_TYPE}")
  endif()
  set(result FALSE)
  foreach(type IN LISTS types)
    string(TOUPPER "${type}" type_upper)
    if(NOT type_upper STREQUAL "DEBUG")
      set(result TRUE)
    endif()
  endforeach()
  foreach(flags IN ITEMS "${CMAKE_C_FLAGS}" "${CMAKE_CXX_FLAGS}" "${CMAKE_C_FLAGS_DEBUG}" "${CMAKE_CXX_FLAGS_DEBUG}")
    if(" ${flags} " MATCHES " -O([1-9s]|fast|z)[ ]")
      set(result TRUE)
    endif()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

vex_build_is_optimised(VEX_OPTIMISED_BUILD)
set(VEX_BUILD_TYPE_TEXT "${CMAKE_BUILD_TYPE}")
if(CMAKE_CONFIGURATION_TYPES)
  string(JOIN "/" VEX_BUILD_TYPE_TEXT ${CMAKE_CONFIGURATION_TYPES})
endif()
if(VEX_GVS_USES_TEST_KEYS AND VEX_OPTIMISED_BUILD AND NOT VEX_ALLOW_TEST_KEYS)
  message(FATAL_ERROR
    "This ${VEX_BUILD_TYPE_TEXT} build would pin the repository's GVS test keys from ${VEX_GVS_KEY_DIR}, "
    "whose private halves are public: the program would accept tokens anyone can sign. "
    "Set VEX_GVS_KEY_DIR to the folder with the real prod.pem, dev.pem and cert.pem, "
    "or pass -DVEX_ALLOW_TEST_KEYS=ON for a test build.")
endif()
if(VEX_GVS_USES_TEST_KEYS)
  set(VEX_GVS_USES_TEST_KEYS_CXX true)
  message(NOTICE
    "GVS key table: test keys from ${VEX_GVS_KEY_DIR}; this ${VEX_BUILD_TYPE_TEXT} build trusts tokens "
    "signed with the private halves in tests/fixtures/keys and says so at start-up")
else()
  set(VEX_GVS_USES_TEST_KEYS_CXX false)
endif()

file(CONFIGURE OUTPUT "${VEX_GENERATED_DIR}/gvs_key_table.h" CONTENT [=[
// Generated at configure time from the GVS public keys; do not edit.
#pragma once

// Base64 DER texts of the SubjectPublicKeyInfo keys and the base64 SHA-256
// pins of those texts.
inline constexpr const char kGvsProdKey[] = "@VEX_GVS_prod_KEY@";
inline constexpr const char kGvsProdPin[] = "@VEX_GVS_prod_PIN@";
inline constexpr const char kGvsDevKey[] = "@VEX_GVS_dev_KEY@";
inline constexpr const char kGvsDevPin[] = "@VEX_GVS_dev_PIN@";
inline constexpr const char kGvsCertKey[] = "@VEX_GVS_cert_KEY@";
inline constexpr const char kGvsCertPin[] = "@VEX_GVS_cert_PIN@";
inline constexpr bool kGvsUsesTestKeys = @VEX_GVS_USES_TEST_KEYS_CXX@;
]=] @ONLY)

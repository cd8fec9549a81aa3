# The telemetry message classes: generated from proto/ at build time with the
# system's protoc into the build tree, so code includes them as
# "network/generated/<schema>.pb.h". Generated code is not ours to keep
# warning-free, so it builds without -Werror.
set(VEX_PROTO_SCHEMAS
  message_envelope
  mote_common
  mote_event_vex_downloader_download_start
  mote_event_vex_downloader_download_complete
  mote_event_vex_downloader_shutdown
  mote_event_vex_downloader_config_error)

set(VEX_PROTO_SOURCE_DIR ${CMAKE_SOURCE_DIR}/proto)
set(VEX_PROTO_OUT_DIR ${VEX_GENERATED_DIR}/network/generated)
file(MAKE_DIRECTORY ${VEX_PROTO_OUT_DIR})

if(Protobuf_PROTOC_EXECUTABLE)
  set(VEX_PROTOC ${Protobuf_PROTOC_EXECUTABLE})
else()
  find_program(VEX_PROTOC NAMES protoc REQUIRED)
endif()

set(VEX_PROTO_INPUTS)
set(VEX_PROTO_OUTPUTS)
set(VEX_PROTO_GENERATED_SOURCES)
foreach(schema IN LISTS VEX_PROTO_SCHEMAS)
  list(APPEND VEX_PROTO_INPUTS ${VEX_PROTO_SOURCE_DIR}/${schema}.proto)
  list(APPEND VEX_PROTO_OUTPUTS ${VEX_PROTO_OUT_DIR}/${schema}.pb.cc ${VEX_PROTO_OUT_DIR}/${schema}.pb.h)
  list(APPEND VEX_PROTO_GENERATED_SOURCES ${VEX_PROTO_OUT_DIR}/${schema}.pb.cc)
endforeach()

add_custom_command(
  OUTPUT ${VEX_PROTO_OUTPUTS}
  COMMAND ${VEX_PROTOC} -I ${VEX_PROTO_SOURCE_DIR} --cpp_out=${VEX_PROTO_OUT_DIR} ${VEX_PROTO_INPUTS}
  DEPENDS ${VEX_PROTO_INPUTS}
  COMMENT "Generating the telemetry message classes"
  VERBATIM)

set_source_files_properties(${VEX_PROTO_OUTPUTS} PROPERTIES GENERATED TRUE)
set_source_files_properties(${VEX_PROTO_GENERATED_SOURCES} PROPERTIES COMPILE_OPTIONS "-Wno-error")
target_sources(vexcore PRIVATE ${VEX_PROTO_OUTPUTS})

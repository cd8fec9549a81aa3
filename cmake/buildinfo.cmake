# The "buildinf" section: the program carries a zeroed 2056-byte section
# (src/buildinfo/build_info_section.cc); after linking, the pair area is
# written from the build host, the git checkout, $VEX_BUILD_ID and
# $SOURCE_DATE_EPOCH, and put in place with objcopy.
find_program(VEX_OBJCOPY NAMES objcopy REQUIRED)

function(vex_fill_buildinfo target)
  # The section object sits in a static library: make sure it is linked.
  target_link_options(${target} PRIVATE -Wl,-u,vex_buildinf_section)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${target}.buildinf)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/cmake/fill_buildinfo.sh ${CMAKE_SOURCE_DIR} ${image}
    COMMAND ${VEX_OBJCOPY} --update-section buildinf=${image} $<TARGET_FILE:${target}>
    COMMENT "Writing the build information of ${target}"
    VERBATIM)
endfunction()

vex_fill_buildinfo(vexdownloader)

# The "buildinf" section: the program carries a zeroed 2056-byte section
# (src/buildinfo/build_info_section.cc); after linking, the pair area is
# written from the build host, the git checkout, $VEX_BUILD_ID and
# $SOURCE_DATE_EPOCH, and put in place with objcopy. The "vexcmt" section
# (src/buildinfo/commit_section.cc) gets the checkout's commit the same way.
find_program(VEX_OBJCOPY NAMES objcopy REQUIRED)

function(vex_fill_buildinfo target)
  # The section objects sit in a static library: make sure they are linked.
  target_link_options(${target} PRIVATE -Wl,-u,vex_buildinf_section -Wl,-u,vex_commit_section)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${target}.buildinf)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/cmake/fill_buildinfo.sh ${CMAKE_SOURCE_DIR} ${image} ${image}.commit
    COMMAND ${VEX_OBJCOPY} --update-section buildinf=${image} --update-section vexcmt=${image}.commit
            $<TARGET_FILE:${target}>
    COMMENT "Writing the build information of ${target}"
    VERBATIM)
endfunction()

vex_fill_buildinfo(vexdownloader)

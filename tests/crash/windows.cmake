# The handler's own sources are not part of the core library.
if(TARGET crash_handler_options_test)
  target_sources(crash_handler_options_test PRIVATE ${CMAKE_SOURCE_DIR}/src/crash/handler/handler_options.cc)
endif()

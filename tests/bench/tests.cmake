# The benchmarks' link emulator: its model on a made-up clock, and the
# program carrying real connections.
if(TARGET bench_link_model_test)
  target_link_libraries(bench_link_model_test PRIVATE vexlinkmodel)
endif()
if(TARGET bench_link_emulator_test)
  add_dependencies(bench_link_emulator_test link_emulator ingest-server)
endif()

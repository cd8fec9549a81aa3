# Upload tests talk to the local ingest endpoint (the Windows build's tests
# use the Linux build's).
if(TARGET ingest-server)
  add_dependencies(network_ingest_upload_test ingest-server)
  add_dependencies(network_upload_abandon_test ingest-server)
endif()

# Linux build only: the upload tests start the ingest stand-in themselves.
if(WIN32)
  return()
endif()

# Upload tests talk to the local ingest endpoint.
add_dependencies(network_ingest_upload_test ingest-server)

# Upload tests talk to the local ingest endpoint.
add_dependencies(network_ingest_upload_test ingest-server)

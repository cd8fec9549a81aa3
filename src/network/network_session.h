// The process-wide telemetry HTTP session.
//
// On Linux the session is libcurl's global state plus the user agent every
// upload sends; the uploads themselves are blocking libcurl transfers.
#pragma once

#include <string>

// Starts the serializer and opens the session; false when it stays closed.
bool Network_OpenSession();
// Closes the session (if open) and stops the serializer.
void Network_CloseSession();

struct TelemetrySession {
  std::wstring userAgent;  // "vexdownloader_crashhandler HTTP/1.1"
};

// The open session, nullptr when absent.
const TelemetrySession* CurrentTelemetrySession();

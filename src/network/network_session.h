// The process-wide telemetry HTTP session: an asynchronous session of the
// platform's upload client (platform/upload_transport.h) and the user agent
// every upload sends.
#pragma once

#include <string>

namespace platform {
class UploadSession;
}

// Starts the serializer and opens the session; false when it stays closed.
bool Network_OpenSession();
// Closes the session (if open) and stops the serializer.
void Network_CloseSession();

struct TelemetrySession {
  std::wstring userAgent;  // "vexdownloader_crashhandler HTTP/1.1"
  platform::UploadSession* client = nullptr;
};

// The open session, nullptr when absent.
const TelemetrySession* CurrentTelemetrySession();

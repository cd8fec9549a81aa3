// The HTTPS client of the telemetry upload, in the shape of WinHTTP's
// asynchronous mode: a session, a connection per host, a request with a
// status callback, send, receive, status query.
//
// Windows: WinHTTP itself. The session is opened asynchronous with
// automatic proxy detection; timeouts are WinHTTP's defaults; server
// certificates are checked against the system store (VEX_CA_BUNDLE is not
// used: a test trusts its CA by adding it to the user's Root store). The
// status callback runs on WinHTTP's worker threads; closing a request waits
// up to 250 ms for WinHTTP's last notification of it (HANDLE_CLOSING), so
// that none reaches a context that is gone.
// Linux: libcurl, one easy handle per request, driven through a multi
// handle so that it can be given up. The session is libcurl's global
// state; Send performs the whole blocking transfer (HTTP/1.1 only, TLS 1.2 or newer unless only
// TLS 1.1 was allowed, peer and host verification on, the CA file of
// VEX_CA_BUNDLE added, connect time-out 60 s, a transfer that moves nothing
// for 30 s ends, the usual proxy variables except for loopback) and calls
// the status callback on the calling thread before it returns:
// SENDREQUEST_COMPLETE when an answer's status line arrived, REQUEST_ERROR
// otherwise; ReceiveResponse then calls it with HEADERS_AVAILABLE.
//
// A request may be given up while it is in progress (a stopped run must
// end in time, whatever the endpoint does): see SetAbandonCheck.
//
// Every failing step fills an UploadFailure with the system's error code
// and its message text; nothing here logs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

inline constexpr uint32_t kUploadStatusHeadersAvailable = 0x00020000;
inline constexpr uint32_t kUploadStatusRequestError = 0x00200000;
inline constexpr uint32_t kUploadStatusSendRequestComplete = 0x00400000;

// WINHTTP_FLAG_SECURE_PROTOCOL_* values.
inline constexpr uint32_t kSecureProtocolTls11 = 0x00000200;
inline constexpr uint32_t kSecureProtocolTls12 = 0x00000800;
inline constexpr uint32_t kSecureProtocolTls13 = 0x00002000;

// How often a request in progress asks its abandon check.
inline constexpr uint32_t kUploadAbandonCheckMs = 50;

struct UploadFailure {
  uint32_t code = 0;
  std::wstring text;
};

// WINHTTP_STATUS_CALLBACK: request handle, the context value given to Send,
// the status, its information and length.
using UploadStatusCallback = void (*)(void* handle, uintptr_t context, uint32_t status, void* information,
                                      uint32_t informationLength);

struct UploadUrlParts {
  std::wstring host;      // empty when the URL names none
  std::wstring fromHost;  // the URL text from the host onwards
  std::wstring path;      // path with the query
};

// WinHttpCrackUrl asked for host and path only: a ":port" after the host
// is part of neither; an IPv6 literal keeps its brackets. A URL that cannot
// be split gives empty parts.
UploadUrlParts CrackUploadUrl(const std::wstring& url);

class UploadSession {
 public:
  UploadSession() = default;
  ~UploadSession();
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;

  bool Open(const std::wstring& userAgent, UploadFailure* failure);
  // Restricts the secure protocols to `protocols` (kSecureProtocol* bits);
  // false when the system refuses that combination.
  bool SetSecureProtocols(uint32_t protocols, UploadFailure* failure);
  void Close();
  bool IsOpen() const { return open_; }

 private:
  friend class UploadConnection;
  friend class UploadRequest;

  void* handle_ = nullptr;  // HINTERNET
  bool open_ = false;
  std::wstring userAgent_;
  uint32_t protocols_ = 0;
};

class UploadConnection {
 public:
  UploadConnection() = default;
  ~UploadConnection();
  UploadConnection(const UploadConnection&) = delete;
  UploadConnection& operator=(const UploadConnection&) = delete;

  // Makes no network traffic of its own.
  bool Open(const UploadSession& session, const std::wstring& host, uint16_t port, UploadFailure* failure);
  void Close();

 private:
  friend class UploadRequest;

  void* handle_ = nullptr;  // HINTERNET
  const UploadSession* session_ = nullptr;
  std::wstring host_;
  uint16_t port_ = 0;
};

class UploadRequest {
 public:
  UploadRequest() = default;
  ~UploadRequest();
  UploadRequest(const UploadRequest&) = delete;
  UploadRequest& operator=(const UploadRequest&) = delete;

  // `flags` are WinHttpOpenRequest's (secure, refresh); no referrer and no
  // accepted-types list.
  bool Open(const UploadConnection& connection, const std::wstring& verb, const std::wstring& path,
            const std::wstring& version, uint32_t flags, UploadFailure* failure);
  // For all notifications.
  bool SetStatusCallback(UploadStatusCallback callback, UploadFailure* failure);
  // One header line, added (not replacing).
  bool AddHeaders(const std::wstring& line, UploadFailure* failure);
  // `body` is both the optional data and the whole length; `context` comes
  // back with every notification. The outcome arrives through the callback.
  bool Send(const uint8_t* body, uint32_t length, uintptr_t context, UploadFailure* failure);
  bool ReceiveResponse(UploadFailure* failure);
  // WINHTTP_QUERY_STATUS_CODE as a number.
  bool QueryStatusCode(uint32_t* status, UploadFailure* failure);
  // Closes the handle; no notification touches the context afterwards.
  void Close();

  // `check` says when the request is to be given up. A request given up
  // stops its transfer (Linux: its connection is dropped; Windows: its
  // handle is closed, which cancels what WinHTTP was doing), then the status
  // callback gets REQUEST_ERROR on the asking thread, as for a transfer that
  // failed before any answer, and abandoned() is true until the next Open.
  // Send asks first, and a request to be given up never goes out. Linux:
  // Send drives the transfer and asks every kUploadAbandonCheckMs. Windows:
  // WinHTTP works on its own threads and Send returns at once; whoever
  // waits for the notifications asks through AbandonIfAsked.
  void SetAbandonCheck(std::function<bool()> check);
  // Asks the check of a request in progress and gives it up when it says
  // so; true when the request is given up (now or before).
  bool AbandonIfAsked();
  bool abandoned() const { return abandoned_; }

 private:
  void* handle_ = nullptr;  // HINTERNET / CURL*
  void* headers_ = nullptr;  // curl_slist*
  UploadStatusCallback callback_ = nullptr;
  uintptr_t context_ = 0;
  std::function<bool()> abandonCheck_;
  bool abandoned_ = false;
  void* notifications_ = nullptr;  // Windows: what WinHTTP hands back with each notification
};

}  // namespace platform

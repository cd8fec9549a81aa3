#include "platform/upload_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <memory>
#include <utility>

namespace platform {
namespace {

// How long closing a request waits for WinHTTP's last notification of it
// (HANDLE_CLOSING); the record of a request that is not confirmed closed by
// then is left alive, never freed under a notification still on its way.
constexpr DWORD kClosingWaitMs = 250;

// What WinHTTP hands back with every notification of one request, as its
// context value: the caller's callback and context, and the event that
// HANDLE_CLOSING, always the last notification of a handle, signals.
struct RequestNotifications {
  UploadStatusCallback callback = nullptr;  // set before the callback is installed
  std::atomic<uintptr_t> context{0};        // set by Send, read on WinHTTP's threads
  std::atomic<bool> closing{false};
  HANDLE closed = nullptr;  // manual reset
};

void CALLBACK ForwardStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                            DWORD informationLength) {
  auto* notifications = reinterpret_cast<RequestNotifications*>(context);
  if (notifications == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    SetEvent(notifications->closed);
    return;
  }
  // Once closing starts, the caller's context may be on its way out.
  if (notifications->closing.load() || notifications->callback == nullptr) return;
  notifications->callback(handle, notifications->context.load(), static_cast<uint32_t>(status), information,
                          static_cast<uint32_t>(informationLength));
}

// The system's message for `code`; WinHTTP's own codes (12000 and up) have
// their texts in winhttp.dll.
std::wstring MessageText(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of a buffer it allocates,
  // hence the cast of &text below; LocalFree gives it back.
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (code >= 12000 && code < 13000) {
    // Finds the library only if it is already loaded. With a null module the lookup uses the
    // system's messages alone.
    module = GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out;
  if (length > 0 && text != nullptr) out.assign(text, length);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) out.pop_back();
  // The text is never empty: if 12999 had no message, the result would be "Error 12999".
  if (out.empty()) out = L"Error " + std::to_wstring(code);
  return out;
}

// Reads the error before any other call can change it. The constant false lets callers fail in a
// single return statement.
bool FailWithLastError(UploadFailure* failure) {
  DWORD code = GetLastError();
  if (failure != nullptr) {
    failure->code = code;
    failure->text = MessageText(code);
  }
  return false;
}

HINTERNET Handle(void* handle) { return static_cast<HINTERNET>(handle); }

}  // namespace

UploadUrlParts CrackUploadUrl(const std::wstring& url) {
  UploadUrlParts parts;
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof components;
  // A length of -1 with a null pointer asks for the component's position inside url, without a
  // copy. The pointers are not terminated at the component's end, so the assignments below use the
  // returned lengths.
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &components)) return parts;
  if (components.lpszHostName != nullptr) {
    parts.host.assign(components.lpszHostName, components.dwHostNameLength);
    // The host pointer runs on to the end of url, so this takes the URL's whole remainder from the
    // host onwards.
    parts.fromHost = components.lpszHostName;
  }
  if (components.lpszUrlPath != nullptr) parts.path.assign(components.lpszUrlPath, components.dwUrlPathLength);
  return parts;
}

UploadSession::~UploadSession() { Close(); }

bool UploadSession::Open(const std::wstring& userAgent, UploadFailure* failure) {
  // An open session is kept as it is, and a different user agent passed here is ignored.
  if (open_) return true;
  HINTERNET session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr) return FailWithLastError(failure);
  handle_ = session;
  open_ = true;
  userAgent_ = userAgent;
  return true;
}

bool UploadSession::SetSecureProtocols(uint32_t protocols, UploadFailure* failure) {
  DWORD value = protocols;
  if (!WinHttpSetOption(Handle(handle_), WINHTTP_OPTION_SECURE_PROTOCOLS, &value, sizeof value)) {
    return FailWithLastError(failure);
  }
  protocols_ = protocols;
  return true;
}

void UploadSession::Close() {
  if (handle_ != nullptr) WinHttpCloseHandle(Handle(handle_));
  handle_ = nullptr;
  open_ = false;
}

UploadConnection::~UploadConnection() { Close(); }

bool UploadConnection::Open(const UploadSession& session, const std::wstring& host, uint16_t port,
                            UploadFailure* failure) {
  // The old connection goes first, so a failed open leaves the object closed and not on its former
  // host.
  Close();
  HINTERNET connection = WinHttpConnect(Handle(session.handle_), host.c_str(), port, 0);
  if (connection == nullptr) return FailWithLastError(failure);
  handle_ = connection;
  // The address of the caller's session is kept, not a copy, so the session has to stay in place
  // while session_ is in use.
  session_ = &session;
  host_ = host;
  port_ = port;
  return true;
}

void UploadConnection::Close() {
  if (handle_ != nullptr) WinHttpCloseHandle(Handle(handle_));
  handle_ = nullptr;
  session_ = nullptr;
}

UploadRequest::~UploadRequest() { Close(); }

bool UploadRequest::Open(const UploadConnection& connection, const std::wstring& verb, const std::wstring& path,
                         const std::wstring& version, uint32_t flags, UploadFailure* failure) {
  Close();
  abandoned_ = false;
  auto notifications = std::make_unique<RequestNotifications>();
  notifications->closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (notifications->closed == nullptr) return FailWithLastError(failure);
  HINTERNET request = WinHttpOpenRequest(Handle(connection.handle_), verb.c_str(), path.c_str(), version.c_str(),
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request == nullptr) {
    bool failed = FailWithLastError(failure);
    CloseHandle(notifications->closed);
    return failed;
  }
  handle_ = request;
  notifications_ = notifications.release();
  return true;
}

bool UploadRequest::SetStatusCallback(UploadStatusCallback callback, UploadFailure* failure) {
  auto* notifications = static_cast<RequestNotifications*>(notifications_);
  // Every notification, from this one on, carries the record, also those
  // that come before Send gives the request its context.
  DWORD_PTR value = reinterpret_cast<DWORD_PTR>(notifications);
  if (!WinHttpSetOption(Handle(handle_), WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
    return FailWithLastError(failure);
  }
  notifications->callback = callback;
  WINHTTP_STATUS_CALLBACK previous =
      WinHttpSetStatusCallback(Handle(handle_), ForwardStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  if (previous == WINHTTP_INVALID_STATUS_CALLBACK) {
    notifications->callback = nullptr;
    return FailWithLastError(failure);
  }
  callback_ = callback;
  return true;
}

bool UploadRequest::AddHeaders(const std::wstring& line, UploadFailure* failure) {
  if (!WinHttpAddRequestHeaders(Handle(handle_), line.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD)) {
    return FailWithLastError(failure);
  }
  return true;
}

bool UploadRequest::Send(const uint8_t* body, uint32_t length, uintptr_t context, UploadFailure* failure) {
  context_ = context;
  // A request already to be given up never goes out.
  if (AbandonIfAsked()) return true;
  auto* notifications = static_cast<RequestNotifications*>(notifications_);
  notifications->context.store(context);
  if (!WinHttpSendRequest(Handle(handle_), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<uint8_t*>(body), length,
                          length, reinterpret_cast<DWORD_PTR>(notifications))) {
    return FailWithLastError(failure);
  }
  return true;
}

bool UploadRequest::ReceiveResponse(UploadFailure* failure) {
  if (!WinHttpReceiveResponse(Handle(handle_), nullptr)) return FailWithLastError(failure);
  return true;
}

bool UploadRequest::QueryStatusCode(uint32_t* status, UploadFailure* failure) {
  DWORD code = 0;
  DWORD size = sizeof code;
  // The number flag makes WinHTTP convert the status text to a DWORD. The response headers must
  // have arrived, and *status is written only on success.
  if (!WinHttpQueryHeaders(Handle(handle_), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return FailWithLastError(failure);
  }
  *status = code;
  return true;
}

void UploadRequest::SetAbandonCheck(std::function<bool()> check) { abandonCheck_ = std::move(check); }

bool UploadRequest::AbandonIfAsked() {
  if (abandoned_) return true;
  if (handle_ == nullptr || !abandonCheck_ || !abandonCheck_()) return false;
  UploadStatusCallback callback = callback_;
  uintptr_t context = context_;
  void* handle = handle_;
  // Closing the handle cancels the request; once it is closed no
  // notification of WinHTTP's reaches the context, so this one is the last.
  Close();
  abandoned_ = true;
  if (callback != nullptr) callback(handle, context, kUploadStatusRequestError, nullptr, 0);
  return true;
}

void UploadRequest::Close() {
  auto* notifications = static_cast<RequestNotifications*>(notifications_);
  if (handle_ != nullptr) {
    if (notifications != nullptr) notifications->closing.store(true);
    WinHttpCloseHandle(Handle(handle_));
  }
  if (notifications != nullptr) {
    // Without a callback WinHTTP sends nothing, HANDLE_CLOSING included.
    bool settled = callback_ == nullptr || WaitForSingleObject(notifications->closed, kClosingWaitMs) == WAIT_OBJECT_0;
    if (settled) {
      CloseHandle(notifications->closed);
      delete notifications;
    }
  }
  notifications_ = nullptr;
  handle_ = nullptr;
  callback_ = nullptr;
  context_ = 0;
}

}  // namespace platform

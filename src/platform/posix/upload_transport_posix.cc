#include "platform/upload_transport.h"

#include <curl/curl.h>

#include <optional>
#include <utility>

#include "log/text.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallTimeoutSeconds = 30;
// WinHttpOpen's marker of an open session: libcurl keeps its state globally.
int g_sessionMarker = 0;

// Always returns false so that callers can fail in one return statement; failure may be null.
bool Fail(UploadFailure* failure, uint32_t code, const std::wstring& text) {
  if (failure != nullptr) {
    failure->code = code;
    failure->text = text;
  }
  return false;
}

bool FailCurl(UploadFailure* failure, CURLcode rc) {
  uint32_t code = rc == CURLE_OUT_OF_MEMORY ? kErrorNotEnoughMemory : kErrorInvalidFunction;
  return Fail(failure, code, ToWide(curl_easy_strerror(rc)));
}

std::string Setting(const char* name, const char* fallback) {
  std::optional<std::string> value = GetEnvironment(name);
  return value.has_value() ? *value : std::string(fallback);
}

// The usual proxy variables apply, but loopback is never sent to a proxy.
std::string NoProxyList() {
  // The lower-case name wins when both are set, and the loopback names are appended to whatever
  // was found.
  std::optional<std::string> list = GetEnvironment("no_proxy");
  if (!list.has_value()) list = GetEnvironment("NO_PROXY");
  std::string out = list.value_or("");
  if (!out.empty()) out += ",";
  return out + "localhost,127.0.0.1,::1";
}

// The answer's body is never read: refusing its first bytes ends the
// transfer once the status has arrived, however long a broken endpoint
// would go on sending.
size_t RefuseBody(char*, size_t, size_t, void*) { return 0; }

// Picks the lowest version the handshake accepts: a mask with TLS 1.2 and 1.3 gives 1.2, 1.3 alone
// gives 1.3, and 1.1 alone gives 1.1.
long LowestTlsVersion(uint32_t protocols) {
  if ((protocols & kSecureProtocolTls12) != 0) return static_cast<long>(CURL_SSLVERSION_TLSv1_2);
  if ((protocols & kSecureProtocolTls13) != 0) return static_cast<long>(CURL_SSLVERSION_TLSv1_3);
  return static_cast<long>(CURL_SSLVERSION_TLSv1_1);
}

bool Configure(CURL* curl, const std::string& url, const std::string& agent, uint32_t protocols,
               UploadFailure* failure) {
  std::string caBundle = Setting("VEX_CA_BUNDLE", VEX_DEFAULT_CA_BUNDLE);
  std::string noProxy = NoProxyList();
  struct StringOption {
    CURLoption option;
    const char* value;
  };
  const StringOption strings[] = {
      {CURLOPT_URL, url.c_str()},
      {CURLOPT_USERAGENT, agent.c_str()},
      {CURLOPT_PROTOCOLS_STR, "https"},
      {CURLOPT_NOPROXY, noProxy.c_str()},
  };
  for (const StringOption& s : strings) {
    CURLcode rc = curl_easy_setopt(curl, s.option, s.value);
    if (rc != CURLE_OK) return FailCurl(failure, rc);
  }
  if (!caBundle.empty()) {
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    if (rc != CURLE_OK) return FailCurl(failure, rc);
  }
  struct LongOption {
    CURLoption option;
    long value;
  };
  const LongOption longs[] = {
      {CURLOPT_POST, 1L},
      {CURLOPT_NOSIGNAL, 1L},
      {CURLOPT_SSL_VERIFYPEER, 1L},
      {CURLOPT_SSL_VERIFYHOST, 2L},
      {CURLOPT_SSLVERSION, LowestTlsVersion(protocols)},
      {CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)},
      {CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds},
      {CURLOPT_LOW_SPEED_LIMIT, 1L},
      {CURLOPT_LOW_SPEED_TIME, kStallTimeoutSeconds},
      {CURLOPT_FOLLOWLOCATION, 0L},
      {CURLOPT_FRESH_CONNECT, 1L},
      {CURLOPT_FORBID_REUSE, 1L},
      // A transfer given up while the name resolves does not wait for the
      // resolver thread.
      {CURLOPT_QUICK_EXIT, 1L},
  };
  for (const LongOption& o : longs) {
    CURLcode rc = curl_easy_setopt(curl, o.option, o.value);
    if (rc != CURLE_OK) return FailCurl(failure, rc);
  }
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, RefuseBody);
  return rc == CURLE_OK || FailCurl(failure, rc);
}

// One transfer driven through a multi handle, so that it can be given up
// between two waits of at most kUploadAbandonCheckMs; the transfer leaves
// the multi handle on every path.
class DrivenTransfer {
 public:
  explicit DrivenTransfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
    if (multi_ != nullptr && curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
  }
  ~DrivenTransfer() {
    if (multi_ == nullptr) return;
    curl_multi_remove_handle(multi_, easy_);
    curl_multi_cleanup(multi_);
  }
  DrivenTransfer(const DrivenTransfer&) = delete;
  DrivenTransfer& operator=(const DrivenTransfer&) = delete;

  bool ok() const { return multi_ != nullptr; }

  // Runs the transfer to its end, as curl_easy_perform would; false when
  // `abandon` said yes first (it is asked before any traffic, too).
  bool Run(const std::function<bool()>& abandon) {
    for (;;) {
      if (abandon && abandon()) return false;
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK || running == 0) return true;
      if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kUploadAbandonCheckMs), nullptr) != CURLM_OK) {
        return true;
      }
    }
  }

 private:
  CURL* easy_;
  CURLM* multi_;
};

}  // namespace

// Splits the text after the scheme without validating it: "host:8443/up" gives host "host", path
// "/up" and a fromHost that still contains the port. The https scheme is compared
// case-sensitively, and without it the parts are returned unfilled.
UploadUrlParts CrackUploadUrl(const std::wstring& url) {
  UploadUrlParts parts;
  const std::wstring scheme = L"https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return parts;
  std::wstring rest = url.substr(scheme.size());
  parts.fromHost = rest;
  size_t slash = rest.find(L'/');
  std::wstring authority = slash == std::wstring::npos ? rest : rest.substr(0, slash);
  parts.path = slash == std::wstring::npos ? std::wstring() : rest.substr(slash);
  // An IPv6 literal keeps its brackets; the port colon comes after them.
  size_t bracket = authority.rfind(L']');
  size_t colon = authority.find(L':', bracket == std::wstring::npos ? 0 : bracket);
  parts.host = colon == std::wstring::npos ? authority : authority.substr(0, colon);
  return parts;
}

UploadSession::~UploadSession() { Close(); }

// Each successful open is paired with one curl_global_cleanup in Close; open_ keeps repeated calls
// from unbalancing libcurl's count.
bool UploadSession::Open(const std::wstring& userAgent, UploadFailure* failure) {
  if (open_) return true;
  CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return FailCurl(failure, rc);
  handle_ = &g_sessionMarker;
  open_ = true;
  userAgent_ = userAgent;
  // WinHTTP's own default: TLS 1.2 and newer where offered.
  protocols_ = kSecureProtocolTls12 | kSecureProtocolTls13;
  return true;
}

// The choice affects requests opened afterwards, since Configure reads it at that time. A zero
// mask or an unknown bit is refused and the earlier choice kept.
bool UploadSession::SetSecureProtocols(uint32_t protocols, UploadFailure* failure) {
  const uint32_t known = kSecureProtocolTls11 | kSecureProtocolTls12 | kSecureProtocolTls13;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  bool tls = info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
  if (!open_ || !tls || protocols == 0 || (protocols & ~known) != 0) {
    return Fail(failure, kErrorInvalidParameter, L"The requested protocol is not supported.");
  }
  protocols_ = protocols;
  return true;
}

void UploadSession::Close() {
  if (!open_) return;
  curl_global_cleanup();
  open_ = false;
  handle_ = nullptr;
}

UploadConnection::~UploadConnection() { Close(); }

bool UploadConnection::Open(const UploadSession& session, const std::wstring& host, uint16_t port,
                            UploadFailure* failure) {
  Close();
  if (!session.IsOpen()) return Fail(failure, kErrorInvalidHandle, L"The handle is invalid.");
  // What can fail here is making a transfer handle at all.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return FailCurl(failure, CURLE_OUT_OF_MEMORY);
  curl_easy_cleanup(probe);
  // Only the pointer is kept; UploadRequest::Open reads the user agent and protocols through it.
  session_ = &session;
  host_ = host;
  port_ = port;
  handle_ = this;
  return true;
}

void UploadConnection::Close() {
  handle_ = nullptr;
  session_ = nullptr;
}

UploadRequest::~UploadRequest() { Close(); }

bool UploadRequest::Open(const UploadConnection& connection, const std::wstring& verb, const std::wstring& path,
                         const std::wstring& version, uint32_t flags, UploadFailure* failure) {
  Close();
  abandoned_ = false;
  (void)flags;  // always secure, never from a cache
  if (connection.session_ == nullptr || verb != L"POST" || version != L"HTTP/1.1") {
    return Fail(failure, kErrorInvalidParameter, L"The parameter is incorrect.");
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return FailCurl(failure, CURLE_OUT_OF_MEMORY);
  handle_ = curl;
  std::string url =
      "https://" + ToUtf8(connection.host_) + ":" + std::to_string(connection.port_) + ToUtf8(path);
  if (!Configure(curl, url, ToUtf8(connection.session_->userAgent_), connection.session_->protocols_, failure)) {
    Close();
    return false;
  }
  return true;
}

bool UploadRequest::SetStatusCallback(UploadStatusCallback callback, UploadFailure* failure) {
  if (handle_ == nullptr) return Fail(failure, kErrorInvalidHandle, L"The handle is invalid.");
  callback_ = callback;
  return true;
}

// May be called again to add lines. libcurl does not copy the list, so headers_ keeps it until
// Close.
bool UploadRequest::AddHeaders(const std::wstring& line, UploadFailure* failure) {
  if (handle_ == nullptr) return Fail(failure, kErrorInvalidHandle, L"The handle is invalid.");
  // The line, and nothing of libcurl's own making beside it: no
  // accepted-types list and no 100-continue wait before the body.
  curl_slist* list = static_cast<curl_slist*>(headers_);
  for (const std::string& text : {ToUtf8(line), std::string("Accept:"), std::string("Expect:")}) {
    curl_slist* grown = curl_slist_append(list, text.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      headers_ = nullptr;
      return FailCurl(failure, CURLE_OUT_OF_MEMORY);
    }
    list = grown;
  }
  headers_ = list;
  CURLcode rc = curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_HTTPHEADER, list);
  return rc == CURLE_OK || FailCurl(failure, rc);
}

bool UploadRequest::Send(const uint8_t* body, uint32_t length, uintptr_t context, UploadFailure* failure) {
  CURL* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr) return Fail(failure, kErrorInvalidHandle, L"The handle is invalid.");
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  if (rc != CURLE_OK) return FailCurl(failure, rc);
  {
    DrivenTransfer transfer(curl);
    if (!transfer.ok()) return FailCurl(failure, CURLE_OUT_OF_MEMORY);
    abandoned_ = !transfer.Run(abandonCheck_);
  }
  // Without a status line the transfer failed before any answer: WinHTTP's
  // REQUEST_ERROR. A failure while the (never read) body arrives comes after
  // the headers, where the status stands. A transfer given up never counts
  // as answered.
  long status = 0;
  if (!abandoned_) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  uint32_t notification = status == 0 ? kUploadStatusRequestError : kUploadStatusSendRequestComplete;
  if (callback_ != nullptr) callback_(handle_, context, notification, nullptr, 0);
  context_ = context;
  return true;
}

void UploadRequest::SetAbandonCheck(std::function<bool()> check) { abandonCheck_ = std::move(check); }

// Send has run the transfer to its end (or given it up): nothing is in
// progress for the check to stop.
bool UploadRequest::AbandonIfAsked() { return abandoned_; }

bool UploadRequest::ReceiveResponse(UploadFailure* failure) {
  if (handle_ == nullptr) return Fail(failure, kErrorInvalidHandle, L"The handle is invalid.");
  if (callback_ != nullptr) callback_(handle_, context_, kUploadStatusHeadersAvailable, nullptr, 0);
  return true;
}

// Fails while no status has been received, which libcurl reports as 0; *status is then left
// unchanged.
bool UploadRequest::QueryStatusCode(uint32_t* status, UploadFailure* failure) {
  if (handle_ == nullptr) return Fail(failure, kErrorInvalidHandle, L"The handle is invalid.");
  long code = 0;
  CURLcode rc = curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_RESPONSE_CODE, &code);
  if (rc != CURLE_OK || code == 0) return FailCurl(failure, rc);
  *status = static_cast<uint32_t>(code);
  return true;
}

// The curl handle goes first because it still points to the header list.
void UploadRequest::Close() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
  handle_ = nullptr;
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  headers_ = nullptr;
  callback_ = nullptr;
  context_ = 0;
}

}  // namespace platform

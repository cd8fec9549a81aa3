#include "transfer/http_request.h"

#include <limits>

#include "log/log.h"
#include "transfer/download_attempts.h"
#include "transfer/http_request_state.h"

namespace {

// How much of a file is written between two starts of its write-back.
constexpr uint64_t kWriteBackBytes = 4u << 20;

}  // namespace

HttpRequest::~HttpRequest() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (headerList != nullptr) curl_slist_free_all(headerList);
  if (resume.retryHeaders != nullptr) curl_slist_free_all(resume.retryHeaders);
}

HttpRequestResult SnapshotOf(const HttpRequest& request) {
  HttpRequestResult result;
  result.url = request.url;
  result.destination = request.destination;
  result.status = request.status;
  result.errorText = request.errorText;
  // Only a request still running holds its bytes unshared.
  result.body = request.body.empty() ? request.finishedBody : ResponseBody(request.body);
  result.id = request.id;
  result.errorCode = request.errorCode;
  result.elapsedMs = request.elapsedMs;
  result.bytesReceived = request.bytesReceived;
  return result;
}

void FreezeBody(HttpRequest& request) {
  if (request.body.empty()) return;
  request.finishedBody = ResponseBody(std::move(request.body));
  // SnapshotOf picks its source by whether body is empty, which a moved-from container does not
  // guarantee.
  request.body = {};
}

void DiscardTemporaryFile(HttpRequest& request) {
  if (!request.file) return;
  // Closes the file before deleting it, and makes a second call return early.
  request.file.reset();
  platform::Files().Delete(request.temporaryPath);
}

size_t WriteResponseBytes(char* data, size_t size, size_t count, void* userData) {
  auto* request = static_cast<HttpRequest*>(userData);
  size_t length = size * count;
  request->bytesReceived += static_cast<int64_t>(length);
  if (!request->file) {
    // Refusing the chunk makes libcurl end the transfer with a write error.
    if (length > kMaxMemoryBodyBytes - request->body.size()) {
      request->bodyTooLarge = true;
      return 0;
    }
    request->body.insert(request->body.end(), data, data + length);
    return length;
  }
  // An answer that does not continue the file is refused before its
  // first byte lands; one that is not the file at all is not written.
  if (!request->resume.bodyStarted && !StartBody(*request)) return 0;
  request->resume.attemptBytes += length;
  if (request->resume.discardBody) return length;
  // libcurl hands at most CURL_MAX_WRITE_SIZE at a time, far below 4 GiB.
  if (length > std::numeric_limits<uint32_t>::max()) return 0;
  uint32_t written = 0;
  const bool wrote = request->file->Write(data, static_cast<uint32_t>(length), &written);
  request->resume.fileBytes += written;
  if (!wrote) return 0;
  // A large file goes to the disk while it arrives, so that the sync of its
  // final move finds little left to write.
  request->writtenSinceWriteBack += written;
  if (request->writtenSinceWriteBack >= kWriteBackBytes) {
    request->file->StartWriteBack();
    request->writtenSinceWriteBack = 0;
  }
  return written;
}

void OnTransferFinished(const HttpRequestResult& result) {
  if (result.status != HC_DONE) {
    Log(LOG_ERROR, LOG_CURL, "Download failed: %s Error: %s", result.url.c_str(), result.errorText.c_str());
  }
}

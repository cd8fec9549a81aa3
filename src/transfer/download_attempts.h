// The attempts of one file download: how each one is asked for, how its
// answer is judged, and what is left of the temporary file when the last
// one fails (transfer/resume_policy.h, transfer/partial_download.h).
//
// These run on the pipeline's thread, inside libcurl's callbacks or
// around the multi's add and remove; the manager keeps the queue.
#pragma once

#include <cstddef>
#include <cstdint>

struct HttpRequest;

// CURLOPT_HEADERFUNCTION of a download; `userData` is the HttpRequest.
size_t ReadResponseHeader(char* data, size_t size, size_t count, void* userData);

// Judges the answer of the attempt before its first body byte (or at its
// end, when it had none): a 206 that continues the bytes held is
// appended, a 200 empties the temporary file and starts over, anything
// else is not written. False when the transfer must stop: a 206 that does
// not fit, or a temporary file that could not be emptied.
bool StartBody(HttpRequest& request);

// Opens the file of a download's first attempt: a kept .part of the same
// URL is taken over and continued, else a new temporary file is created.
// False with the request failed and logged.
bool OpenDownloadFile(HttpRequest& request, uint64_t nowMs);

// Sets what differs from one attempt to the next: Range and If-Range when
// bytes are held under a validator, the time left of the whole-transfer
// limit. The first attempt of a new file asks exactly as before. False
// with the request failed and logged.
bool PrepareAttempt(HttpRequest& request, uint64_t nowMs);

// Whether the attempt that just ended (`curlCode`, and the HTTP status when
// libcurl ended without error) is tried again. Plans the next attempt:
// from which byte, when; empties the temporary file when it must start
// over. False when it is not retried, or the temporary file could not be
// emptied (the request then fails as the attempt did).
bool PlanRetry(HttpRequest& request, int curlCode, long httpCode, uint64_t nowMs);

// Whether a finished answer is the whole file: 200, or a 206 that
// continues the bytes held, and the length the server gave.
bool IsWholeAnswer(const HttpRequest& request, long httpCode);
bool HasAnnouncedLength(const HttpRequest& request);

// The temporary file of a download that failed for good or was stopped:
// kept as the .part when it is worth it and the file is still there,
// else deleted. A sidecar of a .part taken over goes either way.
void EndFailedDownload(HttpRequest& request, long httpCode);
// Deletes the temporary file and any sidecar, whatever it holds.
void DiscardDownload(HttpRequest& request);

// The sidecar of a .part taken over, once the file is in place.
void EndPlacedDownload(HttpRequest& request);

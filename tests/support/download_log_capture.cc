/*
 * Keeps just a start mark; Text fetches the log from there anew.
 */
#include "support/download_log_capture.h"

#include <string>

#include "support/log_capture.h"

LogCapture::LogCapture() : start_(logcapture::Mark()) {}

std::string LogCapture::Text() const { return logcapture::BytesSince(start_); }

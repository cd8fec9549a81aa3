/*
 * Searches the log text written since construction for a line's level, category and message.
 */
#include "support/telemetry_log.h"

#include "support/log_capture.h"

namespace {

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

TelemetryLogWatch::TelemetryLogWatch() : start_(logcapture::Mark()) {}

std::string TelemetryLogWatch::Text() const { return logcapture::BytesSince(start_); }

bool TelemetryLogWatch::Has(const std::string& level, const std::string& category,
                            const std::string& message) const {
  // ("ERROR", "NETWORK", "x") becomes "][  ERROR][    NETWORK]: x\r\n". The closing line break
  // makes a message that is only the start of a longer one fail.
  std::string wanted = "][" + Pad(level, 7) + "][" + Pad(category, 11) + "]: " + message + "\r\n";
  return Text().find(wanted) != std::string::npos;
}

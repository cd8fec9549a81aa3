/*
 * Turns the numeric kinds of load errors and file groups into fixed text; a value outside the
 * known ones gives "Unknown", never null.
 */
#include "config/download_records.h"

const char* ConfigErrorKindText(ConfigErrorKind kind) {
  switch (kind) {
    case ConfigErrorKind::IOError: return "IOError";
    case ConfigErrorKind::ParseError: return "ParseError";
    case ConfigErrorKind::ValidateError: return "ValidateError";
  }
  return "Unknown";
}

const char* GroupName(int32_t kind) {
  switch (kind) {
    case kGroupStandard: return "Standard";
    case kGroupDev: return "Dev";
    default: return "Unknown";
  }
}

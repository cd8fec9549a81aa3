// The report the handler writes for one crash: a new folder (0700) under
// the crash-reports folder holding "report.json" and a copy of every file
// the client listed in "datafile.json" (0600 each). Only regular files are
// copied, opened without following a link in their last path element.
#pragma once

#include <cstdint>
#include <string>

struct CrashReportInput {
  int pid = 0;
  uint64_t exceptionInfoAddress = 0;
  std::string crashReportsFolder;
  std::string dataFilePath;
  std::string timeCode;
  // The process ended before its memory could be read: the report holds
  // the files only.
  bool processGone = false;
};

// Reads the exception-information block and its records out of the crashed
// process and writes the report. Returns the report folder, empty when none
// could be created.
std::string WriteCrashReport(const CrashReportInput& input);

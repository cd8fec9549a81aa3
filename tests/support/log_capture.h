// Reading back what the process-wide logger wrote.
//
// The logger can be opened once per process and never again after CloseLog,
// so tests share one log file: the first use opens it in a private temporary
// folder (the current directory is restored at once) and it stays open for
// the whole test program. A test takes a mark, runs the code, and reads the
// lines written since.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace logcapture {

// Opens the shared log if needed; returns the current end of the file.
size_t Mark();
// The raw bytes written since `mark`.
std::string BytesSince(size_t mark);
// The lines written since `mark`, each without its time prefix
// "[hh:mm:ss]" and without its CR LF.
std::vector<std::string> LinesSince(size_t mark);
// The same without the lines of `category` (for instance "NETWORK", the
// telemetry upload that a test of another subsystem does not look at).
std::vector<std::string> LinesWithout(size_t mark, const std::string& category);
// Splits log text into lines without the time prefix "[hh:mm:ss]" and
// without their CR LF (also for the log file of another process).
std::vector<std::string> SplitLogLines(const std::string& text);
// Path of the shared log file.
std::string LogPath();

}  // namespace logcapture

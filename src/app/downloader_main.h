// The whole run of the downloader: start-up, run loop, shutdown.
#pragma once

#include <string>
#include <vector>

// `arguments` are the command-line arguments without the program name.
// Returns the process exit code, 0 for every run.
int RunDownloader(const std::vector<std::wstring>& arguments);

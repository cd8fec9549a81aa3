/*
 * Here the tests already run on the host, so commands go straight to the process helpers without a
 * service or path translation.
 */
#include "support/host_command.h"

bool RunningUnderWine() { return false; }

ProcessResult RunHostCommand(const std::vector<std::string>& argv, const std::string& cwd, int timeoutMs) {
  return RunProcess(argv, cwd, {}, timeoutMs);
}

HostBackgroundProcess::~HostBackgroundProcess() { Stop(); }

bool HostBackgroundProcess::Start(const std::vector<std::string>& argv, const std::string& cwd,
                                  const std::string& logPath) {
  return local_.Start(argv, cwd, {}, logPath);
}

void HostBackgroundProcess::Stop() {
  // The destructor also comes here, so an object without a running process must pass through.
  if (local_.pid() > 0) local_.Stop();
}

// Programs of the machine that hosts the tests (openssl, the stand-in
// servers), run from a test of either build.
//
// Linux: run directly (support/process.h). Windows, under Wine: handed to
// the host-command service (host_command_service.sh), a Linux program that a
// CTest fixture starts from the Linux side before the tests and ends after
// them, since a Windows process can neither wait for nor end a Linux one.
// Its spool folder is the build's (VEX_HOST_COMMAND_SPOOL overrides it).
// Every argument that is an absolute Windows path (a temporary folder, a
// file in it) becomes the host's path of the same file, so the two sides
// share files freely.
// Without the service every call fails and says why in the output.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

// True when the tests run under Wine.
bool RunningUnderWine();

// Runs argv (argv[0] a host path) in `cwd` and waits at most `timeoutMs`.
ProcessResult RunHostCommand(const std::vector<std::string>& argv, const std::string& cwd, int timeoutMs = 60000);

// A host program that runs until Stop (or the object goes away). Output is
// appended to `logPath`.
class HostBackgroundProcess {
 public:
  HostBackgroundProcess() = default;
  ~HostBackgroundProcess();
  HostBackgroundProcess(const HostBackgroundProcess&) = delete;
  HostBackgroundProcess& operator=(const HostBackgroundProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& logPath);
  void Stop();
  // Linux: the process itself, for the server start of support/process.h.
  BackgroundProcess& local() { return local_; }

 private:
  BackgroundProcess local_;  // Linux
  std::string id_;           // the service's name for it under Wine
};

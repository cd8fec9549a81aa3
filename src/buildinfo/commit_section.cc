#include "buildinfo/commit_section.h"

#include <cstring>

__attribute__((section("vexcmt"), used, aligned(8))) char vex_commit_section[kCommitSectionSize] = "unknown";

std::string BuildCommit() { return std::string(vex_commit_section, strnlen(vex_commit_section, kCommitSectionSize)); }

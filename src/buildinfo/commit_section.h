// The executable's "vexcmt" section: the source commit the build was made
// from, written after linking beside "buildinf" (objcopy --update-section):
// its hash, 12 hexadecimal digits, with "-dirty" when the checkout had
// changes. "unknown" when the build had no checkout to describe.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kCommitSectionSize = 48;

// Kept by the linker (-u vex_commit_section) for the post-link step.
extern "C" char vex_commit_section[kCommitSectionSize];

// The text of the section, up to its first zero byte.
std::string BuildCommit();

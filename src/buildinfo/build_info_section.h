// The executable's "buildinf" section. The build leaves the pair area zero
// and fills it after linking (objcopy --update-section), so the program
// reads whatever the build wrote straight from its own image.
#pragma once

#include <cstdint>

#include "buildinfo/build_info.h"

// Kept by the linker even when nothing refers to it (the build links with
// -u vex_buildinf_section so that the post-link step always finds it).
extern "C" uint8_t vex_buildinf_section[kBuildInfoSectionSize];

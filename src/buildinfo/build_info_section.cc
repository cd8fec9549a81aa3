#include "buildinfo/build_info_section.h"

// Bytes 0-6 are only meaningful to the build step; byte 7 = 0 marks the
// pairs as valid. The pair area starts all zero: an unfilled build reads
// as "every key absent".
__attribute__((section("buildinf"), used, aligned(8))) uint8_t vex_buildinf_section[kBuildInfoSectionSize] = {
    0x0F, 0x00, 0x21, 0x20, 0x00, 0x08, 0x00, 0x00};

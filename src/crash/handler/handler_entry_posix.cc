// hlrCrashHandler's entry point on Linux, and its product version.
#include "crash/handler/handler_main.h"

#ifndef HLR_PRODUCT_VERSION
#error "HLR_PRODUCT_VERSION must be set by the build"
#endif

// The product version the client reads (the Linux form of a version resource).
extern "C" __attribute__((section("hlrver"), used)) const char kHlrProductVersion[] = HLR_PRODUCT_VERSION;

int main(int argc, char** argv) { return RunCrashHandler(argc, argv); }

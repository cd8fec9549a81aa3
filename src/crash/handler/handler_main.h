// The handler program's body, behind each platform's entry point.
#pragma once

// `argv` holds UTF-8 texts, argv[0] the program. Returns the exit code.
int RunCrashHandler(int argc, const char* const* argv);

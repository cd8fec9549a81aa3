// Creating the folders a download needs.
#pragma once

#include <string>

// Creates the folder that will hold the file `path`. False for an empty
// path. A path longer than the system takes (platform/path_limit.h: 256
// characters on Windows, PATH_MAX and NAME_MAX on POSIX) is logged ("Path
// too long") and reported as success without creating anything: the file
// creation that follows fails and reports it. A path without a parent
// succeeds.
bool EnsureParentDirectory(const std::wstring& path);

// Creates `dir` and every missing folder above it. True when `dir` is a
// directory afterwards; every failure is logged (ERROR, MAIN).
bool CreateDirectoryTree(const std::wstring& dir);

// The path with its last component removed, as the Windows path call does: empty
// when there is none, the root for a file directly below it.
std::wstring RemoveLastPathComponent(const std::wstring& path);

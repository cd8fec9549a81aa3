// Choosing the directory every relative path of the run resolves against.
#pragma once

#include <string>

#include "app/command_line_options.h"

// The "workingdir" option when it can be set, else the executable's folder.
void SetWorkingDirectory(const CommandLineOptions& options);

// Makes the executable's folder current. Every failure is logged (ERROR,
// WINDOW) and leaves the current directory as it was; a path longer than
// the 256-character buffer counts as unreadable, since its cut form would
// name another folder.
void SetWorkingDirectoryToExecutableDirectory();

// The same for a given executable path (empty: the path could not be read).
void SetWorkingDirectoryFromExecutablePath(const std::wstring& executablePath);

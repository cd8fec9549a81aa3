// Choosing the directory every relative path of the run resolves against.
#pragma once

#include <string>

#include "app/command_line_options.h"

// The "workingdir" option when it can be set, else the executable's folder.
// False when that folder is a system folder (an installed program): the
// current directory is then left as it was and the run must change nothing.
bool SetWorkingDirectory(const CommandLineOptions& options);

// Makes the executable's folder current. Every failure is logged (ERROR,
// WINDOW) and leaves the current directory as it was; a path longer than
// the 256-character buffer counts as unreadable, since its cut form would
// name another folder. A system folder (platform/system_folder.h) is never
// made current: an installed program keeps no state beside itself. That is
// logged (ERROR, WINDOW, also on standard error) and gives false; every
// other outcome gives true.
bool SetWorkingDirectoryToExecutableDirectory();

// The same for a given executable path (empty: the path could not be read).
bool SetWorkingDirectoryFromExecutablePath(const std::wstring& executablePath);

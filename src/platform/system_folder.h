// Folders of the operating system, which a program never keeps state in.
//
// - POSIX: the hierarchies a package manager owns and that hold no variable
//   data: /usr (with /usr/local), /bin, /sbin, /lib, /lib32, /lib64,
//   /libx32, /etc and /boot, and anything below them. /opt stays out: a game
//   unpacked there by hand is a folder of its own.
// - Windows: the Windows folder (GetWindowsDirectoryW) and anything below
//   it. "Program Files" stays out: games live there beside their own state.
#pragma once

#include <string>

namespace platform {

// True when the absolute `directory` is one of those folders or lies below
// one. Compares names only: links are not resolved.
bool IsSystemFolder(const std::wstring& directory);

}  // namespace platform

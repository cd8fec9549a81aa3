// The running process: its executable, directories, ids and environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Opaque, non-null handle of the running executable (module instance).
using ModuleHandle = const void*;
ModuleHandle CurrentModule();

// GetModuleFileNameW: the executable's full path, cut to `capacity - 1`
// characters like the Windows call. Empty on failure (last error set).
std::wstring ExecutablePath(size_t capacity);

bool SetCurrentDirectory(const std::wstring& path);
std::wstring CurrentDirectory();

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

std::optional<std::string> GetEnvironment(const char* name);

// $TMPDIR or /tmp.
std::wstring TemporaryFolder();
// $XDG_DATA_HOME or ~/.local/share; empty when neither can be found.
std::wstring LocalAppDataFolder();
// ${XDG_CONFIG_HOME:-~/.config}; empty when no home is known.
std::wstring ConfigFolder();
// Host name of this machine.
std::string HostName();

}  // namespace platform

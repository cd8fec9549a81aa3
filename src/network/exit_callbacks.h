// Callbacks the online-services core runs when it shuts down, newest
// first. The registry is created on first use through the core's own
// allocator and registers its own disposal as the first (oldest) callback.
#pragma once

using ExitCallback = void (*)();

// False when the registry is closing (or cannot be created because the
// core's allocator is not installed).
bool Memory_AtExit(ExitCallback callback);

// Shutdown step of the core: marks the registry closing, runs every
// callback but the oldest under the registry's lock, then the oldest (the
// registry's disposal) without it. Nothing when no registry can be had.
void RunExitCallbacks();

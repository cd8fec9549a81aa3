// The Windows program's own window, which ends the run in order when the
// session ends or a launcher closes it. A GUI-subsystem process gets no
// console events; what reaches it are window messages: WM_CLOSE from a
// launcher, WM_QUERYENDSESSION and WM_ENDSESSION when the user logs off or
// the system shuts down.
//
// The window is a top-level one that is never shown, in every window mode:
// a message-only window would be quieter, but the system sends the
// session's messages to top-level windows only. Its class is
// kSessionWindowClass and it belongs to the downloader's process, so a
// launcher finds it with EnumWindows and GetWindowThreadProcessId.
#pragma once

namespace platform {

inline constexpr const wchar_t* kSessionWindowClass = L"Downloader Session";

// Starts the window on a thread of its own and returns once it exists.
// `onStop` runs on that thread for WM_CLOSE, WM_QUERYENDSESSION and
// WM_ENDSESSION (ending); the window then answers WM_QUERYENDSESSION with
// TRUE and holds WM_ENDSESSION until the process has ended (at most
// kEndSessionHoldMs), since the system may end the process as soon as that
// message is answered. False when the thread or the window could not be
// made, with the last error set.
bool StartSessionWindow(void (*onStop)());

inline constexpr unsigned kEndSessionHoldMs = 10000;

}  // namespace platform

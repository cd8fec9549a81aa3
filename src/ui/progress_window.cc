#include "ui/progress_window.h"

// Placeholder until the window backend lands: shows nothing.
ProgressWindow::ProgressWindow(uint32_t modeFlags) : modeFlags_(modeFlags) {}
ProgressWindow::~ProgressWindow() { Close(); }
void ProgressWindow::Start(platform::ModuleHandle, const std::wstring&) {}
void ProgressWindow::Close() {}

#include "config/version_files.h"

// Placeholder until version files land.
bool WriteVersionFile(const std::wstring&, const DynamicRuntimeEntry&, const std::wstring&) { return false; }
void UpdateVersionFiles(ProcessingContext&, PersistentData&) {}

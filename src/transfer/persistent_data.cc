#include "transfer/persistent_data.h"

#include <algorithm>

// Placeholder until the download history lands: in memory only.
bool PersistentData::Contains(const std::wstring& path) const {
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
}
void PersistentData::Add(const std::wstring& path) {
  if (!Contains(path)) paths_.push_back(path);
}
void PersistentData::Remove(const std::wstring& path) {
  auto it = std::find(paths_.begin(), paths_.end(), path);
  if (it != paths_.end()) paths_.erase(it);
}
bool PersistentData::Load(const std::wstring&) {
  paths_.clear();
  return true;
}
bool PersistentData::Save(const std::wstring&) const { return false; }

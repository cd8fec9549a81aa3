// The download history: every file the program placed on disk, in order.
// On disk it is "vex_history.json", a compact JSON array of UTF-8 paths.
#pragma once

#include <set>
#include <string>
#include <vector>

class PersistentData {
 public:
  // Exact comparison (same length, same code units).
  bool Contains(const std::wstring& path) const;
  // Appends unless an equal path is present.
  void Add(const std::wstring& path);
  // Erases the first equal path, keeping the order of the rest.
  void Remove(const std::wstring& path);
  // Erases every occurrence of each of `paths` in one pass, keeping the
  // order of the rest.
  void RemoveAll(const std::set<std::wstring>& paths);
  // True on success or when the file cannot be opened; false on a read or
  // format error. A file beyond 64 MiB is a read error, left unread. The
  // list is empty after a false result.
  bool Load(const std::wstring& fileName);
  // True when the whole text reached the file.
  bool Save(const std::wstring& fileName) const;

  const std::vector<std::wstring>& Paths() const { return paths_; }

 private:
  std::vector<std::wstring> paths_;
};

// The download history: every file the program placed on disk, in order.
// On disk it is "vex_history.json", a compact JSON array of UTF-8 paths.
//
// Paths are held as the UTF-8 bytes the file stores (ToUtf8 of the wide
// path, lossless for every path the system or the file gave, log/text.h),
// all in one buffer: a history costs about its file's size, not the four
// bytes per character and the string object per path of wide strings.
// Two paths are equal when those bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PersistentData {
 public:
  // Exact comparison (same length, same code units).
  bool Contains(const std::wstring& path) const;
  // Appends unless an equal path is present.
  void Add(const std::wstring& path);
  // Erases the first equal path, keeping the order of the rest.
  void Remove(const std::wstring& path);
  // Erases the paths whose index is marked (`marked` has Size() flags),
  // keeping the order of the rest.
  void RemoveMarked(const std::vector<bool>& marked);

  // True on success or when there is no file (not found); false when the
  // file cannot be read or its text is no history. The list is empty
  // after a false result.
  //
  // A file that exists but cannot be opened or read (access denied, locked
  // by another program, an I/O error, a folder, FIFO or device) is logged
  // with the reason and kept: FileKept() is true and Save refuses to write
  // over it, so the files it records stay known to a later run that can
  // read it. A file whose bytes were read but are no history (not JSON, no
  // array, beyond 64 MiB, which is left unread) is not kept: the run saves
  // its own history over it.
  bool Load(const std::wstring& fileName);
  // True when the whole text reached the file. False, with a WARNING and
  // nothing written, for the file a failed Load kept.
  bool Save(const std::wstring& fileName) const;
  bool FileKept() const { return !keptFile_.empty(); }

  size_t Size() const { return spans_.size(); }
  std::wstring PathAt(size_t index) const;
  // A copy of the whole list, in order.
  std::vector<std::wstring> Paths() const;

 private:
  // One path: `size` bytes of `text_` from `offset`.
  struct Span {
    uint32_t offset;
    uint32_t size;
  };

  std::string_view BytesOf(const Span& span) const { return std::string_view(text_).substr(span.offset, span.size); }
  // The index of the first path with these bytes, or Size().
  size_t Find(std::string_view bytes) const;
  bool ParseInPlace(const std::wstring& fileName);

  // Every path's bytes, and whatever else the file held around them.
  std::string text_;
  std::vector<Span> spans_;
  std::wstring keptFile_;
};

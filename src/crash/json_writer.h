// A small streaming JSON writer for "datafile.json".
//
// It writes into a file opened for the fault path, formats into stack
// buffers only, and keeps the file's text-mode line ends: every "\n" is
// stored as CR LF. Depth runs from 0 (the root object) to 9; a level opened
// at depth 9 is written but not counted, and reported.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned kJsonMaxDepth = 9;
inline constexpr size_t kJsonStringLimit = 4095;  // escaped bytes

// Escapes `text` into `out` (capacity at least kJsonStringLimit + 1): quote,
// backslash, slash, LF, CR, backspace, tab and form feed get a backslash;
// other bytes below 0x20 are dropped. Cut at the limit without leaving a
// lone trailing backslash. Returns the length.
size_t EscapeJsonString(const char* text, char* out, size_t capacity);

class JsonWriter {
 public:
  // Creates the UTF-8 `path` as a new 0600 file (never through a link or
  // over an existing file); reports when it cannot.
  explicit JsonWriter(const char* path);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  bool IsOpen() const { return file_ >= 0; }
  unsigned depth() const { return depth_; }

  // Writes text as it is (LF becomes CR LF).
  void Raw(const char* text);
  // ",\n" or "\n" before a member or element; marks the depth as used.
  void Separator();
  // Separator and "\"key\": ".
  void Key(const char* key);
  void OpenLevel(char bracket);
  void CloseLevel(char bracket);

  void Bool(bool value);
  void Int32(int32_t value);
  void Int64(int64_t value);
  void Uint32(uint32_t value);
  void Uint64(uint64_t value);
  void Float(float value);
  void String(const char* utf8);

  // Flushes to the disk and closes; reports a depth other than 0.
  void Finish();

 private:
  bool CanWrite() const { return file_ >= 0 && depth_ <= kJsonMaxDepth; }
  int file_ = -1;
  unsigned depth_ = 0;
  bool hasValue_[kJsonMaxDepth + 1] = {};
};

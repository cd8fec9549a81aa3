// Bytes of one serialized message, owned by the buffer and taken from the
// C library's allocator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace google::protobuf {
class MessageLite;
}

class SerializedBuffer {
 public:
  SerializedBuffer() = default;
  ~SerializedBuffer() { Release(); }
  SerializedBuffer(const SerializedBuffer&) = delete;
  SerializedBuffer& operator=(const SerializedBuffer&) = delete;

  void Release();
  // Releases what the buffer held, then takes `size` bytes; false (and
  // empty) when they cannot be allocated.
  bool Allocate(size_t size);

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  uint64_t size() const { return size_; }
  bool empty() const { return bytes_ == nullptr; }

 private:
  uint8_t* bytes_ = nullptr;
  uint64_t size_ = 0;
};

// Serializes `message` into `out` (released first). A size of 0 leaves the
// buffer empty; an allocation failure logs the MAIN error and leaves it
// empty too. Map entries are written in key order so equal messages give
// equal bytes.
void SerializeInto(const google::protobuf::MessageLite& message, SerializedBuffer* out);

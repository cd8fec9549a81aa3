/*
 * Holds serialized protobuf messages in malloc memory. SerializeInto measures the message,
 * allocates exactly that size and writes straight into the block, so callers detect a missing
 * result through empty().
 */
#include "network/serialized_buffer.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include <cstdlib>

#include "log/log.h"

void SerializedBuffer::Release() {
  std::free(bytes_);
  // Clearing the pointer makes a repeated Release harmless, since free accepts null.
  bytes_ = nullptr;
  size_ = 0;
}

bool SerializedBuffer::Allocate(size_t size) {
  Release();
  bytes_ = static_cast<uint8_t*>(std::malloc(size));
  if (bytes_ == nullptr) return false;
  size_ = size;
  return true;
}

void SerializeInto(const google::protobuf::MessageLite& message, SerializedBuffer* out) {
  // This call also caches the nested sizes that SerializeWithCachedSizes relies on, so the message
  // must not change in between.
  size_t size = message.ByteSizeLong();
  out->Release();
  if (size == 0) return;
  if (!out->Allocate(size)) {
    Log(LOG_ERROR, LOG_MAIN, "[Allocation] Failed to dynamically allocate %zu bytes.", size);
    return;
  }
  google::protobuf::io::ArrayOutputStream array(out->data(), static_cast<int>(size));
  google::protobuf::io::CodedOutputStream stream(&array);
  stream.SetSerializationDeterministic(true);
  message.SerializeWithCachedSizes(&stream);
}

/*
 * Parses XPM text into 0xAARRGGBB pixels, then resizes or serialises them. DecodeXpm fills an
 * IconImage that the other two functions only read, each returning a new value. No state is kept
 * between calls.
 */
#include "platform/posix/icon_image.h"

#include <cstdio>
#include <cstring>

namespace platform {

bool DecodeXpm(const char* const* lines, size_t count, IconImage* image) {
  int width = 0;
  int height = 0;
  int colors = 0;
  int cpp = 0;
  if (count == 0 || std::sscanf(lines[0], "%d %d %d %d", &width, &height, &colors, &cpp) != 4) return false;
  if (width <= 0 || height <= 0 || colors <= 0 || cpp != 1) return false;
  // One header, the colours, then the rows: 16x16 with 3 colours needs 20 strings.
  if (count < static_cast<size_t>(1 + colors + height)) return false;
  uint32_t palette[256] = {};
  for (int i = 0; i < colors; ++i) {
    const char* line = lines[1 + i];
    unsigned char key = static_cast<unsigned char>(line[0]);
    // The search skips the key, which may itself be 'c', as in "c c #FF0000".
    const char* value = std::strstr(line + 1, "c ");
    if (value == nullptr) return false;
    value += 2;
    unsigned rgb = 0;
    if (std::strncmp(value, "None", 4) == 0) {
      palette[key] = 0;
    } else if (std::sscanf(value, "#%6x", &rgb) == 1) {
      palette[key] = 0xFF000000u | rgb;
    } else {
      return false;
    }
  }
  // Header and colour errors return before this point and leave the caller's image untouched.
  image->width = width;
  image->height = height;
  image->argb.assign(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    const char* row = lines[1 + colors + y];
    if (std::strlen(row) < static_cast<size_t>(width)) return false;
    for (int x = 0; x < width; ++x) {
      image->argb[static_cast<size_t>(y) * width + x] = palette[static_cast<unsigned char>(row[x])];
    }
  }
  return true;
}

IconImage ScaleIcon(const IconImage& image, int width, int height) {
  IconImage out;
  if (image.argb.empty() || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.argb.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Division rounds down, so the index stays inside the source: from 16 to 24 pixels wide, x =
      // 23 reads column 15.
      out.argb[static_cast<size_t>(y) * width + x] =
          image.argb[static_cast<size_t>(y * image.height / height) * image.width +
                     static_cast<size_t>(x * image.width / width)];
    }
  }
  return out;
}

std::vector<uint8_t> NetworkOrderArgb(const IconImage& image) {
  std::vector<uint8_t> bytes;
  bytes.reserve(image.argb.size() * 4);
  for (uint32_t pixel : image.argb) {
    // Shifting makes the order independent of the host: 0xFF102030 gives FF 10 20 30.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(pixel >> shift));
  }
  return bytes;
}

}  // namespace platform

// The tray icon's pixels, decoded once from the XPM compiled into the
// program, for the XEmbed window and the StatusNotifierItem alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Pixels of a decoded icon, 0xAARRGGBB, row by row.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

// Reads the subset of XPM that res/ uses: "w h ncolors cpp" with one
// character per pixel and "c #RRGGBB" or "c None" colour lines.
bool DecodeXpm(const char* const* lines, size_t count, IconImage* image);

// `image` resized to width x height, nearest pixel.
IconImage ScaleIcon(const IconImage& image, int width, int height);

// ARGB32 in network byte order (A, R, G, B per pixel), the form of a
// StatusNotifierItem's IconPixmap.
std::vector<uint8_t> NetworkOrderArgb(const IconImage& image);

}  // namespace platform

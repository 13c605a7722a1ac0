// Small PNG files of any colour type, bit depth and size, made with libpng for the skin
// check tests.
#pragma once

#include <cstdint>
#include <vector>

namespace zorvanel::test {

struct PngImage {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  int color_type = 6;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  bool interlaced = false;
  // Palette entries as RGB triples (palette pictures), with optional alpha per entry.
  std::vector<std::uint8_t> palette_rgb;
  std::vector<std::uint8_t> palette_alpha;
  // Raw samples, packed as PNG stores them (rows of ceil(width*channels*depth/8) bytes,
  // 16-bit samples big-endian). Empty: a generated pattern.
  std::vector<std::uint8_t> rows;
  bool with_text_chunk = false;  // adds a tEXt chunk the normal form must drop
};

std::vector<std::uint8_t> make_png(const PngImage& image);

// Row bytes of one packed row for the image's colour type and depth.
std::size_t packed_row_bytes(const PngImage& image);

}  // namespace zorvanel::test

/*
 * Builds PNG files in memory for tests by handing a PngImage to libpng's writer: the caller's
 * packed rows, or a generated pattern when there are none, plus an optional palette, palette alpha
 * and text chunk. make_png prepares every buffer libpng will point into. write then runs the
 * libpng calls behind setjmp, so a libpng error comes back as false, and the write struct is
 * destroyed before that failure becomes an exception.
 */
#include "png_fixtures.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace zorvanel::test {
namespace {

// A palette pixel is one index, and any colour type not listed counts as four channels.
int channels_of(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

// Write callback that appends each block to the vector passed as the io pointer.
void append(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flush(png_structp) {}

bool write(png_structp png, png_infop info, const PngImage* image, std::vector<std::uint8_t>* out, png_bytepp rows,
           png_colorp palette, int palette_count, png_bytep alpha, int alpha_count, png_textp text) {
  // libpng jumps back here on any error, and the function then reports failure.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append, flush);
  png_set_IHDR(png, info, image->width, image->height, image->bit_depth, image->color_type,
               image->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (palette_count > 0) png_set_PLTE(png, info, palette, palette_count);
  if (alpha_count > 0) png_set_tRNS(png, info, alpha, alpha_count, nullptr);
  if (text) png_set_text(png, info, text, 1);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

std::size_t packed_row_bytes(const PngImage& image) {
  // Rounds the bit count up to whole bytes: 64 wide RGBA at depth 8 is (64*4*8+7)/8 = 256, and 64
  // wide grey at depth 1 is (64+7)/8 = 8.
  return (static_cast<std::size_t>(image.width) * channels_of(image.color_type) * image.bit_depth + 7) / 8;
}

std::vector<std::uint8_t> make_png(const PngImage& image) {
  const std::size_t row_bytes = packed_row_bytes(image);
  std::vector<std::uint8_t> samples = image.rows;
  if (samples.empty()) {
    samples.resize(row_bytes * image.height);
    // A fixed pattern of varied values; byte 13, for example, is 13*7 + 1 = 92.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
      const std::size_t entries = image.palette_rgb.size() / 3;
      const int per_byte = 8 / image.bit_depth;
      for (auto& b : samples) {
        std::uint8_t v = 0;
        for (int k = 0; k < per_byte; ++k) {
          // Each index is taken modulo the entry count, so it always names a real palette entry;
          // with 4 entries at depth 4, byte 5 gives indices 1 and 2, packed as 0x12.
          v = static_cast<std::uint8_t>((v << image.bit_depth) | ((b + k) % entries));
        }
        b = v;
      }
    }
  }
  if (samples.size() != row_bytes * image.height) throw std::runtime_error("rows do not match the image's size");

  std::vector<png_color> palette;
  // Trailing bytes that do not make a whole triple are ignored.
  for (std::size_t i = 0; i + 2 < image.palette_rgb.size(); i += 3) {
    palette.push_back(png_color{image.palette_rgb[i], image.palette_rgb[i + 1], image.palette_rgb[i + 2]});
  }
  std::vector<std::uint8_t> alpha = image.palette_alpha;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = samples.data() + y * row_bytes;
  png_text text{};
  // png_text holds non-const char pointers, so the key and value sit in writable arrays that
  // outlive the write call.
  char key[] = "Comment";
  char value[] = "made by a test";
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = key;
  text.text = value;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  const bool ok = write(png, info, &image, &out, rows.data(), palette.data(), static_cast<int>(palette.size()),
                        alpha.data(), static_cast<int>(alpha.size()), image.with_text_chunk ? &text : nullptr);
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("libpng could not write the fixture");
  return out;
}

}  // namespace zorvanel::test

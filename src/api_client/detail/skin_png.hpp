// The skin picture check: a PNG of 64x64 or 64x32 pixels, at most 32 KiB, rewritten into
// one normal form (8-bit RGBA, strongest compression, adaptive filters, no metadata)
// before it is uploaded. Every refusal is a Russian text the page shows as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::api_client {

// Largest skin file accepted, before and after normalisation.
inline constexpr std::size_t kMaxSkinBytes = 32768;
// Largest decoded picture the check will hold in memory.
inline constexpr std::uint64_t kMaxDecodedPixelBytes = 512ull * 1024 * 1024;

// Checks the picture in a fixed order (size, signature, decoding, dimensions) and gives
// the normal form's bytes, or the first failing check's text.
Result<std::vector<std::uint8_t>> normalize_skin_png(std::span<const std::uint8_t> bytes);

// A decoded picture: 8-bit RGBA rows, top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Encodes 8-bit RGBA pixels as PNG with the strongest compression and adaptive filters,
// writing no chunk but the image's own. The error is the encoder's description.
Result<std::vector<std::uint8_t>> encode_rgba_png(const RgbaImage& image);

// Decodes any PNG into 8-bit RGBA (palette, grey, grey with alpha, RGB, 16-bit channels),
// refusing pictures whose decoded form would exceed kMaxDecodedPixelBytes. With
// keep_pixels false the whole file is still decoded, but only one row is held at a time
// and the answer carries the size alone. The error is the decoder's description.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, bool keep_pixels = true);

}  // namespace zorvanel::api_client

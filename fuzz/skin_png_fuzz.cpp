// Fuzz target for the skin picture check and the PNG decoder under it. The input is the
// file the player picked. A picture the check accepts comes out as a 64x64 or 64x32 PNG of
// at most 32 KiB that the check accepts again unchanged; the decoder tells the same size
// whether it keeps the pixels or not.
#include <span>
#include <vector>

#include "api_client/detail/skin_png.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace zorvanel;
using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  auto normal = api_client::normalize_skin_png(input);
  if (!normal) {
    check(!normal.error().empty(), "a refused picture says why");
  } else {
    check(normal->size() <= api_client::kMaxSkinBytes, "the normal form fits the limit");
    auto decoded = api_client::decode_png_rgba(*normal);
    check(decoded.ok(), "the normal form decodes");
    check(decoded->width == 64 && (decoded->height == 64 || decoded->height == 32), "the normal form is a skin");
    auto again = api_client::normalize_skin_png(*normal);
    check(again.ok() && *again == *normal, "the normal form is its own normal form");
  }

  // The size check alone decodes the whole file too, one row at a time.
  // Pictures held whole are kept small here: a few KiB may claim hundreds of MiB.
  if (size <= api_client::kMaxSkinBytes) {
    auto sized = api_client::decode_png_rgba(input, false);
    if (sized && std::uint64_t{sized->width} * sized->height <= 1024 * 1024) {
      auto kept = api_client::decode_png_rgba(input, true);
      check(kept.ok(), "a picture that decodes row by row decodes whole");
      check(sized->width == kept->width && sized->height == kept->height, "both decodings tell the same size");
      check(kept->pixels.size() == std::size_t{kept->width} * kept->height * 4, "the pixels fill the picture");
    }
  }
  return 0;
}

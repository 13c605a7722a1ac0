/*
 * Decodes PNG files held in memory with libpng and writes RGBA images back out as PNG, mainly to
 * normalise an uploaded skin. Each libpng step runs inside its own small function that sets a
 * setjmp point. The error callback stores libpng's message in the ErrorSlot passed to the handle
 * and jumps back to that point, so the step returns false and its caller reports slot_text.
 * normalize_skin_png checks the size and signature, decodes while keeping pixels only for skin
 * sizes, then re-encodes as 8-bit RGBA and checks the size again.
 */
#include "api_client/detail/skin_png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace zorvanel::api_client {
namespace {

// libpng reports failures through a callback that must not return. It records the text
// here and jumps back to the setjmp of the step that called libpng. The functions that
// set the jump point hold no C++ objects of their own, so the jump skips no destructor.
struct ErrorSlot {
  // snprintf truncates long messages to fit. An empty text means nothing was recorded, and
  // slot_text reports that as "unknown error".
  char text[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* slot = static_cast<ErrorSlot*>(png_get_error_ptr(png));
  std::snprintf(slot->text, sizeof slot->text, "%s", message ? message : "unknown error");
  // png_longjmp does not return. Control resumes at the setjmp of the wrapper that made the
  // failing libpng call.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct MemorySource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, std::size_t n) {
  auto* src = static_cast<MemorySource*>(png_get_io_ptr(png));
  // pos never exceeds size, so size - pos cannot wrap. With 100 bytes and pos 96, a request for 8
  // bytes fails while a request for 4 succeeds. png_error goes through on_error, so this text
  // lands in the slot.
  if (n > src->size - src->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

// Owns a libpng read or write structure with its info structure.
template <bool kWrite>
class PngHandle {
 public:
  // If the create call fails, png_ stays null and no info structure is made. ok() is then false,
  // so callers must check it before using the handle.
  explicit PngHandle(ErrorSlot& slot) {
    if constexpr (kWrite) {
      png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &slot, on_error, on_warning);
    } else {
      png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &slot, on_error, on_warning);
    }
    if (png_) info_ = png_create_info_struct(png_);
  }
  // Passing null for a missing info structure lets a half-built handle be destroyed. Copying is
  // deleted so that no structure is freed twice.
  ~PngHandle() {
    if (!png_) return;
    if constexpr (kWrite) {
      png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    } else {
      png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }
  }
  PngHandle(const PngHandle&) = delete;
  PngHandle& operator=(const PngHandle&) = delete;
  bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};
using ReadHandle = PngHandle<false>;
using WriteHandle = PngHandle<true>;

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  // Row size in the stored form, before any transform. The memory rule and the dropped-row path
  // both use it.
  std::size_t native_row_bytes = 0;
};

// Chunks that only carry metadata, which the normal form drops: skipped unread. libpng
// would otherwise allocate what their length claims (up to 2 GiB, from a file of a few
// bytes) before finding that the file ends.
constexpr png_byte kSkippedChunks[] = {
    'b',  'K',  'G',  'D',  '\0', 'c',  'H',  'R',  'M',  '\0', 'e',  'X',  'I',  'f',  '\0', 'g',  'A',
    'M',  'A',  '\0', 'h',  'I',  'S',  'T',  '\0', 'i',  'C',  'C',  'P',  '\0', 'i',  'T',  'X',  't',
    '\0', 'o',  'F',  'F',  's',  '\0', 'p',  'C',  'A',  'L',  '\0', 'p',  'H',  'Y',  's',  '\0', 's',
    'B',  'I',  'T',  '\0', 's',  'C',  'A',  'L',  '\0', 's',  'P',  'L',  'T',  '\0', 's',  'R',  'G',
    'B',  '\0', 't',  'E',  'X',  't',  '\0', 't',  'I',  'M',  'E',  '\0', 'z',  'T',  'X',  't',  '\0',
};

bool read_header(png_structp png, png_infop info, MemorySource* src, Header* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Our own memory rule below is what limits the picture, not libpng's default sizes.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // Each list entry is a four-letter chunk name followed by a zero, so dividing by 5 gives the
  // entry count libpng expects.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, sizeof kSkippedChunks / 5);
  png_set_read_fn(png, src, read_from_memory);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  out->color_type = png_get_color_type(png, info);
  out->native_row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Asks libpng for 8-bit RGBA rows whatever the stored form is.
bool request_rgba(png_structp png, png_infop info, const Header* h, std::size_t* row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (h->color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (h->color_type == PNG_COLOR_TYPE_GRAY && h->bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (h->bit_depth == 16) png_set_scale_16(png);
  if (h->color_type == PNG_COLOR_TYPE_GRAY || h->color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  // An opaque 0xff alpha is added only when there is neither an alpha channel nor tRNS. For
  // example, 8-bit RGB grows from 3 to 4 bytes per pixel.
  if (!(h->color_type & PNG_COLOR_MASK_ALPHA) && !has_trns) {
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  }
  // Interlace handling lets png_read_image return complete rows for interlaced files.
  // png_read_update_info then applies every transform, so rowbytes describes the output form.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_all_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool set_plain_rows(png_structp png, png_infop info, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool read_and_drop_rows(png_structp png, png_bytep row, std::uint64_t count) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Every row is decoded into the same scratch buffer and overwritten, so memory stays at one
  // stored row whatever the height.
  for (std::uint64_t i = 0; i < count; ++i) png_read_row(png, row, nullptr);
  return true;
}

std::string slot_text(const ErrorSlot& slot) {
  return slot.text[0] ? std::string(slot.text) : std::string("unknown error");
}

bool is_skin_size(std::uint32_t w, std::uint32_t h) { return w == 64 && (h == 64 || h == 32); }

// Decodes the whole file. Pixels are kept only when keep(width, height) says so;
// otherwise the rows are decoded one at a time into one scratch row and dropped.
Result<RgbaImage> decode(std::span<const std::uint8_t> bytes, bool (*keep)(std::uint32_t, std::uint32_t)) {
  ErrorSlot slot;
  ReadHandle handle(slot);
  if (!handle.ok()) return fail("cannot set up the PNG decoder");
  MemorySource src{bytes.data(), bytes.size(), 0};
  Header h;
  if (!read_header(handle.png(), handle.info(), &src, &h)) return fail(slot_text(slot));

  // The products are taken in 64 bits because width times 4 times height can exceed 32 bits. The
  // stored size is limited for every file, but the RGBA size only when pixels will be kept. A
  // 64x64 skin needs 64*4*64 = 16384 bytes.
  const std::uint64_t native = static_cast<std::uint64_t>(h.native_row_bytes) * h.height;
  const std::uint64_t rgba = static_cast<std::uint64_t>(h.width) * 4 * h.height;
  if (native > kMaxDecodedPixelBytes || (keep(h.width, h.height) && rgba > kMaxDecodedPixelBytes)) {
    return fail(fmt::format("image of {}x{} pixels exceeds the decoding limit of {} bytes", h.width, h.height,
                            kMaxDecodedPixelBytes));
  }

  // Width and height are set on both paths, so an image whose pixels are dropped still reports its
  // size, with pixels left empty.
  RgbaImage image;
  image.width = h.width;
  image.height = h.height;
  if (keep(h.width, h.height)) {
    std::size_t row_bytes = 0;
    if (!request_rgba(handle.png(), handle.info(), &h, &row_bytes)) return fail(slot_text(slot));
    // After the transforms every pixel must take exactly four bytes. Any other layout is refused
    // rather than copied with the wrong stride.
    if (row_bytes != static_cast<std::size_t>(h.width) * 4) return fail("unexpected row layout");
    image.pixels.resize(row_bytes * h.height);
    std::vector<png_bytep> rows(h.height);
    for (std::uint32_t y = 0; y < h.height; ++y) rows[y] = image.pixels.data() + y * row_bytes;
    if (!read_all_rows(handle.png(), rows.data())) return fail(slot_text(slot));
  } else {
    int passes = 1;
    if (!set_plain_rows(handle.png(), handle.info(), &passes)) return fail(slot_text(slot));
    std::vector<std::uint8_t> row(h.native_row_bytes);
    if (!read_and_drop_rows(handle.png(), row.data(), static_cast<std::uint64_t>(passes) * h.height)) {
      return fail(slot_text(slot));
    }
  }
  return image;
}

// ---- Encoding ----------------------------------------------------------------------------

struct MemorySink {
  std::vector<std::uint8_t>* out = nullptr;
};

// libpng calls this from C code, so no exception may leave it. A failed insert is caught, and
// png_error is called after the catch block, which jumps back to write_image's setjmp.
void write_to_memory(png_structp png, png_bytep data, std::size_t n) {
  auto* sink = static_cast<MemorySink*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    sink->out->insert(sink->out->end(), data, data + n);
  } catch (...) {
    stored = false;
  }
  if (!stored) png_error(png, "out of memory while writing");
}

void flush_nothing(png_structp) {}

bool write_image(png_structp png, png_infop info, MemorySink* sink, png_uint_32 width, png_uint_32 height,
                 png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, write_to_memory, flush_nothing);
  // The output is always 8-bit RGBA without interlace, whatever the source form was. Compression
  // level 9 with all filters aims for a small file.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, bool keep_pixels) {
  // Lambdas without captures convert to the function pointer that decode expects. keep_pixels
  // picks one that always keeps the pixels or one that never does.
  if (keep_pixels) return decode(bytes, [](std::uint32_t, std::uint32_t) { return true; });
  return decode(bytes, [](std::uint32_t, std::uint32_t) { return false; });
}

Result<std::vector<std::uint8_t>> encode_rgba_png(const RgbaImage& image) {
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  // The buffer must hold exactly width*4*height bytes: a 64x32 image needs 256-byte rows and 8192
  // bytes in total. A zero width or height is refused.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != row_bytes * image.height) {
    return fail(fmt::format("pixel buffer does not match {}x{} RGBA", image.width, image.height));
  }
  ErrorSlot slot;
  WriteHandle handle(slot);
  if (!handle.ok()) return fail("cannot set up the PNG encoder");
  std::vector<std::uint8_t> out;
  MemorySink sink{&out};
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.pixels.data() + y * row_bytes);
  }
  if (!write_image(handle.png(), handle.info(), &sink, image.width, image.height, rows.data())) {
    return fail(slot_text(slot));
  }
  return out;
}

Result<std::vector<std::uint8_t>> normalize_skin_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The size is checked before any decoding, so an oversized upload is refused without being
  // decoded.
  if (bytes.size() > kMaxSkinBytes) return fail("PNG слишком большой (>32 КБ)");
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
    return fail("Это не PNG-файл");
  }
  // Because is_skin_size is passed in, a wrongly sized file is decoded without keeping its pixels,
  // yet its width and height still reach the message below.
  auto decoded = decode(bytes, is_skin_size);
  if (!decoded) return fail("Не получилось прочитать PNG: " + decoded.error());
  if (!is_skin_size(decoded->width, decoded->height)) {
    return fail(fmt::format("Скин должен быть 64×64 или 64×32, а у тебя {}×{}", decoded->width, decoded->height));
  }
  // Re-encoding writes only the pixels, so metadata chunks and the source's colour form are not
  // carried over.
  auto encoded = encode_rgba_png(*decoded);
  if (!encoded) return fail("Не получилось перекодировать PNG: " + encoded.error());
  // The new file can be larger than the source, so the limit is checked again.
  if (encoded->size() > kMaxSkinBytes) {
    return fail("После нормализации PNG всё ещё >32 КБ — где-то странность");
  }
  return std::move(encoded).value();
}

}  // namespace zorvanel::api_client

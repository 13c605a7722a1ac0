/*
 * Tests normalize_skin_png, which either refuses an uploaded skin with a user-facing message or
 * returns it rewritten as an 8-bit, non-interlaced RGBA PNG that holds only IHDR, IDAT and IEND
 * chunks. Inputs come from make_png or from chunks built by hand. Results are compared with
 * libpng's simplified reader, so the pixels must match whatever colour type the input had. The
 * refusal test also pins the order of the checks: byte size, then signature, then decoding, then
 * the 64×64 or 64×32 size.
 */
#include "api_client/detail/skin_png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "png_fixtures.hpp"

namespace zorvanel::api_client {
namespace {

using test::make_png;
using test::PngImage;
using Bytes = std::vector<std::uint8_t>;

// An independent reading of a file as 8-bit RGBA (libpng's simplified reader).
Bytes reference_rgba(const Bytes& file) {
  // The struct must start zeroed with its version set before reading; failures are recorded as
  // test failures and a buffer is still returned.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  image.format = PNG_FORMAT_RGBA;
  // The size follows the format just set, so a 64×64 picture needs 64*64*4 = 16384 bytes.
  Bytes out(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
  png_image_free(&image);
  return out;
}

std::vector<std::string> chunk_types(const Bytes& file) {
  std::vector<std::string> types;
  // Starts after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte CRC, hence the step of 12 + len.
  std::size_t pos = 8;
  while (pos + 8 <= file.size()) {
    const std::uint32_t len =
        (std::uint32_t(file[pos]) << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3];
    types.emplace_back(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    pos += 12 + len;
  }
  return types;
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), body.begin(), body.end());
  // The CRC covers the type and data, not the length.
  put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Signature, an IHDR claiming the given size, a tiny IDAT and IEND (all CRCs correct).
Bytes claimed_size_png(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  // Depth 8 and colour type 6 (RGBA), then compression, filter and interlace all 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  put_chunk(out, "IEND", Bytes{});
  return out;
}

PngImage sized(std::uint32_t w, std::uint32_t h) {
  PngImage s;
  s.width = w;
  s.height = h;
  return s;
}

std::string refusal(const Bytes& input) {
  auto r = normalize_skin_png(input);
  return r ? std::string("(accepted)") : r.error();
}

TEST(SkinCheck, RefusesInCheckOrder) {
  Bytes valid = make_png(sized(64, 64));
  Bytes padded_png = valid;
  // One byte past the 32768-byte limit; the added zeros come after IEND.
  padded_png.resize(32769, 0);
  // Exactly at the limit, so it passes the size check and must be refused by the signature check.
  Bytes jpeg(32768, 0);
  jpeg[0] = 0xFF;
  jpeg[1] = 0xD8;
  jpeg[2] = 0xFF;
  jpeg[3] = 0xE0;
  Bytes bad_header = valid;
  // The 8 signature bytes plus the chunk length and type put the first width byte at offset 16.
  bad_header[16] ^= 0x01;  // width field of IHDR: its CRC no longer matches
  // Half the file cuts the image data short.
  Bytes truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
  // A wrong-sized picture whose pixel data is damaged: decoding comes before the size check.
  Bytes big_damaged = make_png(sized(128, 128));
  big_damaged.resize(big_damaged.size() / 2);

  struct Case {
    const char* name;
    Bytes input;
    std::string expected_prefix;
  };
  // The huge claimed size is refused by the decoder itself, so its words follow the decoder
  // prefix.
  const std::vector<Case> cases = {
      {"one byte over the limit, even a PNG", padded_png, "PNG слишком большой (>32 КБ)"},
      {"seven bytes of the signature", Bytes(valid.begin(), valid.begin() + 7), "Это не PNG-файл"},
      {"empty", Bytes{}, "Это не PNG-файл"},
      {"a JPEG of exactly the limit", jpeg, "Это не PNG-файл"},
      {"damaged header", bad_header, "Не получилось прочитать PNG: "},
      {"cut in the middle", truncated, "Не получилось прочитать PNG: "},
      {"wrong size and damaged data", big_damaged, "Не получилось прочитать PNG: "},
      {"huge claimed size", claimed_size_png(100000, 100000),
       "Не получилось прочитать PNG: image of 100000x100000 pixels exceeds"},
      {"32 wide, 64 high", make_png(sized(32, 64)), "Скин должен быть 64×64 или 64×32, а у тебя 32×64"},
      {"128 square", make_png(sized(128, 128)), "Скин должен быть 64×64 или 64×32, а у тебя 128×128"},
      {"64 by 16", make_png(sized(64, 16)), "Скин должен быть 64×64 или 64×32, а у тебя 64×16"},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(c.input);
    EXPECT_EQ(got.substr(0, c.expected_prefix.size()), c.expected_prefix) << c.name << ": " << got;
    // The decoder's own words follow its prefix; every other refusal is the whole text.
    const std::string decoder_prefix = "Не получилось прочитать PNG: ";
    if (c.expected_prefix.rfind(decoder_prefix, 0) == 0) {
      EXPECT_GT(got.size(), decoder_prefix.size()) << c.name << ": the decoder says why";
    } else {
      EXPECT_EQ(got, c.expected_prefix) << c.name;
    }
  }
}

TEST(SkinCheck, ExactlyTheLimitPassesTheSizeCheck) {
  Bytes valid = make_png(sized(64, 64));
  valid.resize(32768, 0);  // trailing bytes after IEND are not read
  // Together with the one-byte-over case, this fixes the limit at 32768 bytes inclusive.
  EXPECT_TRUE(normalize_skin_png(valid).ok()) << refusal(valid);
}

TEST(SkinCheck, EveryColourTypeBecomesTheSamePixelsAsRgba) {
  PngImage palette8;
  palette8.color_type = PNG_COLOR_TYPE_PALETTE;
  // Four entries; the generated pattern keeps every index below 4.
  palette8.palette_rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  palette8.palette_alpha = {0, 128};  // entries 0 and 1 get alpha; the rest are opaque
  PngImage palette4 = palette8;
  // The same palette at depth 4 packs two indices into each byte.
  palette4.bit_depth = 4;
  PngImage grey1 = sized(64, 32);
  grey1.color_type = PNG_COLOR_TYPE_GRAY;
  grey1.bit_depth = 1;
  PngImage grey8 = sized(64, 64);
  grey8.color_type = PNG_COLOR_TYPE_GRAY;
  PngImage grey_alpha = sized(64, 64);
  grey_alpha.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  PngImage rgb = sized(64, 32);
  rgb.color_type = PNG_COLOR_TYPE_RGB;
  PngImage rgba_interlaced = sized(64, 64);
  rgba_interlaced.interlaced = true;
  PngImage with_text = sized(64, 64);
  with_text.with_text_chunk = true;

  const std::vector<std::pair<const char*, PngImage>> cases = {
      {"palette 8-bit with transparency", palette8},
      {"palette 4-bit", palette4},
      {"grey 1-bit 64x32", grey1},
      {"grey 8-bit", grey8},
      {"grey with alpha", grey_alpha},
      {"RGB 64x32", rgb},
      {"RGBA interlaced", rgba_interlaced},
      {"RGBA with a text chunk", with_text},
  };
  for (const auto& [name, spec] : cases) {
    const Bytes input = make_png(spec);
    auto out = normalize_skin_png(input);
    ASSERT_TRUE(out.ok()) << name << ": " << out.error();
    EXPECT_LE(out->size(), kMaxSkinBytes) << name;
    // The rewritten file must give the same RGBA bytes as the input under the independent reader.
    EXPECT_EQ(reference_rgba(*out), reference_rgba(input)) << name;
    // IHDR: colour type 6 (RGBA), depth 8, not interlaced; nothing but image chunks.
    EXPECT_EQ((*out)[24], 8) << name;
    EXPECT_EQ((*out)[25], 6) << name;
    EXPECT_EQ((*out)[28], 0) << name;
    for (const auto& type : chunk_types(*out)) {
      EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << name << ": " << type;
    }
  }
}

TEST(SkinCheck, SixteenBitChannelsAreScaledToEightBits) {
  PngImage spec = sized(64, 32);
  spec.bit_depth = 16;
  spec.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  // All-zero rows, so every pixel after the first is transparent black.
  spec.rows.assign(test::packed_row_bytes(spec) * spec.height, 0);
  // First pixel: red 0xFFFF, green 0x0000, blue 0x8080, alpha 0xFFFF.
  const std::uint8_t first[] = {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF};
  std::memcpy(spec.rows.data(), first, sizeof first);
  auto out = normalize_skin_png(make_png(spec));
  ASSERT_TRUE(out.ok()) << out.error();
  auto decoded = decode_png_rgba(*out);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->pixels[0], 255);
  EXPECT_EQ(decoded->pixels[1], 0);
  // Blue 0x8080 scales to 0x8080 * 255 / 65535 = 128 exactly, since 0x8080 is 128 * 257.
  EXPECT_EQ(decoded->pixels[2], 128);
  EXPECT_EQ(decoded->pixels[3], 255);
  // A row is 64 pixels of 4 bytes, so index 4*64 is the first pixel of the second row.
  EXPECT_EQ(decoded->pixels[4 * 64], 0);  // second row starts transparent black
  EXPECT_EQ(decoded->pixels[4 * 64 + 3], 0);
}

TEST(SkinCheck, PaletteInputIsRewritten) {
  PngImage spec;
  spec.color_type = PNG_COLOR_TYPE_PALETTE;
  spec.palette_rgb = {1, 2, 3, 200, 100, 50};
  const Bytes input = make_png(spec);
  auto out = normalize_skin_png(input);
  ASSERT_TRUE(out.ok()) << out.error();
  // A valid palette skin is still rewritten, because the output is always RGBA.
  EXPECT_NE(*out, input);
}

// The peak of this process's virtual memory, in bytes, from /proc/self/status.
std::uint64_t peak_virtual_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmPeak is given in kB, hence the factor of 1024.
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  ADD_FAILURE() << "no VmPeak";
  return 0;
}

TEST(SkinCheck, MetadataChunkClaimingGigabytesIsNotAllocated) {
  // A skin whose first chunk after the header claims 2 GiB of metadata; the file is a few
  // hundred bytes. The check refuses it as unreadable without reserving what it claims.
  const Bytes skin = make_png(PngImage{});
  for (const char* type : {"zTXt", "iTXt", "tEXt", "iCCP", "eXIf", "sPLT"}) {
    // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type, 13
    // data, 4 CRC).
    Bytes input(skin.begin(), skin.begin() + 33);  // signature and IHDR
    // A length of 0x7E000000, just under 2 GiB; the real data that follows is far shorter.
    put_u32(input, 0x7E000000);
    input.insert(input.end(), type, type + 4);
    input.insert(input.end(), skin.begin() + 33, skin.end());
    const std::uint64_t before = peak_virtual_memory();
    const std::string why = refusal(input);
    EXPECT_EQ(why.rfind("Не получилось прочитать PNG: ", 0), 0u) << type << ": " << why;
    // The peak may grow by less than 512 MiB, a quarter of what the chunk claims.
    EXPECT_LT(peak_virtual_memory() - before, 512ull << 20) << type;
  }
}

}  // namespace
}  // namespace zorvanel::api_client

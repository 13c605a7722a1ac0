/*
 * Converts bytes to and from base64 (the standard alphabet with "=" padding) and lower-case hex.
 * The decoders refuse malformed text with a message naming the bad byte and its offset. Base64
 * decoding first checks the text's shape: symbols, then only "=", with a padding count that fits
 * the symbol count. Only then does it fold the symbols into bytes six bits at a time. Hex decoding
 * accepts either case and shows a bad digit through quoted_char.
 */
#include "base/encoding.hpp"

#include "base/text.hpp"

namespace zorvanel::encoding {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

// Gives -1 for every byte outside the alphabet, "=" included, so one call both checks a symbol and
// yields its value.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// For example, ("Invalid symbol", 5, 33) gives "Invalid symbol 33, offset 5.", with the byte as a
// decimal number.
std::string symbol_error(const char* what, std::size_t index, unsigned char byte) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(index) + ".";
}

// A byte shown as a character in single quotes, escaped like a debugging print would.
std::string quoted_char(unsigned char b) {
  switch (b) {
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\\': return "'\\\\'";
    case '\'': return "'\\''";
    case 0: return "'\\0'";
    default: break;
  }
  if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
    std::string out = "'\\u{";
    if (b >= 0x10) out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
    return out + "}'";
  }
  std::string out = "'";
  append_utf8(out, b);  // the byte read as the code point of the same number
  return out + "'";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Each started group of three bytes yields four characters, so 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of one byte gives two symbols and "=="; a tail of two gives three symbols and "=". For
  // example, 0xFF gives v = 0xFF0000, symbols 63 and 48, so "/w==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(bytes_of(bytes)); }

Result<Bytes> base64_decode(std::string_view text) {
  // Symbols up to the first "=", then only padding.
  std::size_t data_len = 0;
  while (data_len < text.size() && text[data_len] != '=') {
    const auto b = static_cast<unsigned char>(text[data_len]);
    if (base64_value(b) < 0) return fail(symbol_error("Invalid symbol", data_len, b));
    ++data_len;
  }
  for (std::size_t i = data_len; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b != '=') return fail(symbol_error("Invalid symbol", i, b));
  }
  const std::size_t padding = text.size() - data_len;
  // One symbol past a whole group holds only 6 bits, less than a byte, so no valid text has this
  // length.
  if (data_len % 4 == 1) return fail("Invalid input length.");
  // Padding must be exactly what rounds the symbols up to a multiple of four: 6 symbols need "==",
  // 8 need none, and a text missing its padding is refused.
  const std::size_t expected_padding = (4 - data_len % 4) % 4;
  if (padding != expected_padding) return fail("Invalid padding");

  Bytes out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    // Each time eight bits have gathered, the top byte goes out and only the leftover bits stay,
    // so acc stays below 2^14.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // With no symbols acc is 0, so data_len - 1 is never reached. For example, "QQ==" leaves four
  // zero bits, but "QR==" leaves 0001 and is refused at offset 1.
  if (acc != 0) {  // unused low bits of the last symbol must be zero
    const std::size_t last = data_len - 1;
    return fail(symbol_error("Invalid last symbol", last, static_cast<unsigned char>(text[last])));
  }
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(bytes_of(bytes)); }

Result<Bytes> hex_decode(std::string_view text) {
  // The length is checked before any digit, so "xyz" reports the odd count, not the bad character.
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(text[i]), lo = static_cast<unsigned char>(text[i + 1]);
    const int h = hex_value(hi), l = hex_value(lo);
    // The position is that of the bad digit itself, and the high digit of a pair is checked first.
    if (h < 0) return fail("Invalid character " + quoted_char(hi) + " at position " + std::to_string(i));
    if (l < 0) return fail("Invalid character " + quoted_char(lo) + " at position " + std::to_string(i + 1));
    out.push_back(static_cast<std::uint8_t>(h << 4 | l));
  }
  return out;
}

}  // namespace zorvanel::encoding

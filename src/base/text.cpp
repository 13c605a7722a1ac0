/*
 * Every scan below steps through the text with decode_utf8_at, advancing by the length it reports
 * even on failure, so one ill-formed sequence is handled as one unit and is never taken for white
 * space. Trimming and splitting answer views into the caller's string, which must outlive them.
 * append_utf8 is the reverse step, used on Windows to turn UTF-16 path names into UTF-8.
 */
#include "base/text.hpp"

namespace zorvanel {

bool is_white_space(char32_t c) {
  // ASCII white space is tab through carriage return (0x09 to 0x0D) and the space.
  if (c <= 0x7F) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The caller must pass i < s.size(): the lead byte is read without a bound check, and each loop
// below only calls it while bytes remain.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& code_point, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    code_point = lead;
    length = 1;
    return 1;
  }
  std::size_t need;
  // Narrowing the second byte rejects overlong forms: after E0 it must be at least A0, so nothing
  // below U+0800 passes; after F0 at least 90.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes, the overlong leads C0 and C1, and F5 to FF are each one stray byte.
    length = 1;
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      // Truncated at the end: the bytes seen so far are the maximal valid prefix.
      length = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      length = k;
      return 0;
    }
    // For C3 A9: cp starts at 0x03, then (0x03 << 6) | 0x29 gives U+00E9.
    cp = (cp << 6) | (b & 0x3F);
  }
  code_point = cp;
  length = need;
  return need;
}

// The byte count follows the thresholds; U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_white_space_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t len;
    if (!decode_utf8_at(s, i, c, len) || !is_white_space(c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_white_space_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back over at most three continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    std::size_t len;
    // The character found must end exactly at `end`; a trailing stray continuation byte decodes
    // from an earlier lead and fails this test. A trailing E3 80 80 steps back to E3, decodes
    // U+3000 with length 3 and is trimmed.
    if (!decode_utf8_at(s, start, c, len) || start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, piece_start = 0;
  bool in_piece = false;
  while (i < s.size()) {
    char32_t c;
    std::size_t len;
    // Ill-formed bytes count as part of a piece; len is at least 1, so the loop always advances.
    const bool space = decode_utf8_at(s, i, c, len) && is_white_space(c);
    if (space && in_piece) {
      pieces.push_back(s.substr(piece_start, i - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = i;
      in_piece = true;
    }
    i += len;
  }
  if (in_piece) pieces.push_back(s.substr(piece_start));
  return pieces;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t len;
    if (!decode_utf8_at(s, i, c, len)) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    std::size_t len;
    if (decode_utf8_at(bytes, i, c, len)) {
      out.append(bytes.substr(i, len));
    } else {
      // One U+FFFD per maximal valid prefix: E2 82 41 gives U+FFFD, then A.
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

std::string percent_encode(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // A space (0x20) becomes "%20".
      out += digits[b >> 4];
      out += digits[b & 0x0F];
    }
  }
  return out;
}

std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
  std::string lossy;
  // `lossy` holds the replaced text that `text` then views, so it must live until the path is
  // built.
  if (!is_valid_utf8(text)) text = lossy = utf8_lossy(text);
#endif
  // Going through u8string makes the path read the bytes as UTF-8 rather than in the narrow native
  // encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_text(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring& w = p.native();
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    // The cast to char16_t keeps only the 16-bit unit.
    const char32_t u = static_cast<char16_t>(w[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size()) {
      const char32_t v = static_cast<char16_t>(w[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
  }
  return out;
#else
  // Here the native name is bytes, so only ill-formed sequences change.
  return utf8_lossy(p.native());
#endif
}

}  // namespace zorvanel

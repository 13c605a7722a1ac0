// Text helpers for UTF-8 strings: white-space trimming and splitting by the Unicode
// White_Space property, ASCII lower-casing, UTF-8 checks and lossy decoding, percent-encoding
// for URLs and lossy conversion of file-system paths.
//
// White space is the full Unicode White_Space set: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Bytes that do not form
// valid UTF-8 are never white space.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanel {

// True for the code points of the Unicode White_Space set.
bool is_white_space(char32_t c);

// The text without white space at both ends (or at the start / at the end only).
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

// The non-empty pieces between runs of white space, in order ("  a \u3000b " gives a, b).
std::vector<std::string_view> split_white_space(std::string_view s);

// A copy with the ASCII letters A-Z lower-cased; every other byte stays as it is.
std::string ascii_lowercase(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes one UTF-8 character at s[i]. On success stores the code point and answers its
// length in bytes; on an ill-formed sequence answers 0 and stores in `length` the size of its
// maximal valid prefix (at least 1 byte), which lossy decoding replaces by one U+FFFD.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& code_point, std::size_t& length);

// Appends the UTF-8 form of a code point (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The bytes as UTF-8 text, each ill-formed sequence (its maximal valid prefix, or one stray
// byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Percent-encoding for a URL query value or a path segment: the unreserved characters
// A-Z a-z 0-9 - . _ ~ are kept, every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view s);

// The path that UTF-8 text names, and a path as UTF-8 text: the only ways between the two
// (on Windows a path made from a narrow string, or read by string(), takes the ANSI code page).
//
// path_from_text never fails. Well-formed UTF-8 names exactly that name on both systems. On
// Windows each ill-formed sequence (its maximal valid prefix, or one stray byte) becomes
// U+FFFD, since a wide name cannot hold it; elsewhere the bytes are kept as they are, since a
// name there is bytes, so text the system gave (the environment, a command line) names the
// same file.
//
// path_to_text: what cannot be represented (unpaired UTF-16 surrogates on Windows, ill-formed
// UTF-8 elsewhere) becomes U+FFFD.
std::filesystem::path path_from_text(std::string_view text);
std::string path_to_text(const std::filesystem::path& p);

}  // namespace zorvanel

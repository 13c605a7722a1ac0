#include "updater/detail/version_order.hpp"

#include <algorithm>
#include <limits>

namespace zorvanel::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends digit `c` to `value`; false when the result does not fit in 64 bits.
bool push_digit(std::uint64_t& value, char c) {
  const auto digit = static_cast<std::uint64_t>(c - '0');
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (value > (kMax - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

// An optional single '+', then one or more digits, nothing else, at most 2^64 - 1.
std::optional<std::uint64_t> read_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (!is_digit(c) || !push_digit(value, c)) return std::nullopt;
  }
  return value;
}

// The numbers in a pre-release text: each maximal run of digits that fits.
std::vector<std::uint64_t> pre_numbers(std::string_view pre) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i < pre.size()) {
    if (!is_digit(pre[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool fits = true;
    for (; i < pre.size() && is_digit(pre[i]); ++i) fits = fits && push_digit(value, pre[i]);
    if (fits) out.push_back(value);
  }
  return out;
}

std::weak_ordering compare_pre(const std::string& a, const std::string& b) {
  const auto na = pre_numbers(a), nb = pre_numbers(b);
  // Lexicographic on the number lists: the first difference decides, then the shorter
  // list ranks lower.
  if (auto c = na <=> nb; c != 0) return c;
  // Equal numbers: byte by byte as unsigned bytes (std::string compares as unsigned char).
  const int c = a.compare(b);
  if (c < 0) return std::weak_ordering::less;
  if (c > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

}  // namespace

ParsedVersion parse_version(std::string_view text) {
  ParsedVersion v;
  std::string_view release = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    release = text.substr(0, dash);
    v.pre = std::string(text.substr(dash + 1));
  }
  for (;;) {
    const auto dot = release.find('.');
    if (auto n = read_piece(release.substr(0, dot))) v.core.push_back(*n);
    if (dot == std::string_view::npos) break;
    release.remove_prefix(dot + 1);
  }
  return v;
}

std::weak_ordering compare_versions(std::string_view a_text, std::string_view b_text) {
  const ParsedVersion a = parse_version(a_text), b = parse_version(b_text);
  const std::size_t n = std::max(a.core.size(), b.core.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.core.size() ? a.core[i] : 0;
    const std::uint64_t y = i < b.core.size() ? b.core[i] : 0;
    if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (!a.pre && !b.pre) return std::weak_ordering::equivalent;
  if (!a.pre) return std::weak_ordering::greater;
  if (!b.pre) return std::weak_ordering::less;
  return compare_pre(*a.pre, *b.pre);
}

std::vector<ReleaseEntry> keep_newer_releases(const std::vector<ReleaseEntry>& releases, std::string_view own_version) {
  std::vector<ReleaseEntry> kept;
  for (const ReleaseEntry& r : releases) {
    if (compare_versions(r.version, own_version) == std::weak_ordering::greater) kept.push_back(r);
  }
  return kept;
}

std::vector<ReleaseEntry> changelog(const std::vector<ReleaseEntry>& releases, std::string_view own_version) {
  std::vector<ReleaseEntry> kept = keep_newer_releases(releases, own_version);
  std::stable_sort(kept.begin(), kept.end(), [](const ReleaseEntry& x, const ReleaseEntry& y) {
    return compare_versions(x.version, y.version) == std::weak_ordering::less;
  });
  return kept;
}

}  // namespace zorvanel::updater

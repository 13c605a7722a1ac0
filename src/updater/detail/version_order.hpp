// The one order of version texts that the self-updater uses: whether the feed's newest
// release is newer than the running launcher, which releases of the feed's history are,
// and the order of the changelog.
//
// A version text is never rejected. Its release part (before the first '-') is split at
// '.', and each piece that is a plain unsigned 64-bit decimal number (an optional single
// '+', digits, leading zeros allowed) is kept; any other piece is left out, so "1.x.2"
// reads as (1, 2). Everything after the first '-' is the pre-release part.
//
// Release numbers compare position by position, a missing position counting as 0; a
// release ranks above every pre-release of the same numbers; two pre-releases compare by
// the numbers found in them (runs of ASCII digits), then byte by byte.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update_records.hpp"

namespace zorvanel::updater {

struct ParsedVersion {
  std::vector<std::uint64_t> core;  // the numbers of the release part, in text order
  std::optional<std::string> pre;   // absent without '-', possibly empty with one
  bool operator==(const ParsedVersion&) const = default;
};

ParsedVersion parse_version(std::string_view text);

// How `a` ranks against `b`: less, equivalent or greater. Both are parsed afresh.
std::weak_ordering compare_versions(std::string_view a, std::string_view b);

// Copies of the entries whose version ranks above `own_version`, in list order.
std::vector<ReleaseEntry> keep_newer_releases(const std::vector<ReleaseEntry>& releases, std::string_view own_version);

// The releases newer than `own_version`, oldest first; entries of equal rank keep their
// feed order.
std::vector<ReleaseEntry> changelog(const std::vector<ReleaseEntry>& releases, std::string_view own_version);

}  // namespace zorvanel::updater

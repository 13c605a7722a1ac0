/*
 * Checks the version order that compare_versions gives, the parse it rests on, and the changelog
 * built from it. parse_version splits text into numeric core parts and an optional pre-release.
 * compare_versions orders two texts as a weak ordering. keep_newer_releases and changelog use it
 * to pick the feed releases newer than the own version, and changelog also sorts them.
 */
#include <gtest/gtest.h>

#include "updater/detail/version_order.hpp"

namespace zorvanel::updater {
namespace {

using std::weak_ordering;

// Turns an ordering into a word, so a failing expectation prints a readable value on both sides.
std::string name(weak_ordering o) {
  return o == weak_ordering::less ? "Less" : o == weak_ordering::greater ? "Greater" : "Equal";
}

TEST(VersionOrder, WorkedExamples) {
  struct Case {
    const char* a;
    const char* b;
    weak_ordering result;
  };
  // Missing core parts count as zero ("1.0" against "1.0.0", "" against "0.0"). Leading zeros
  // vanish ("1.00.3"). A part that is not a whole number, or that exceeds 2^64 - 1, is dropped
  // ("1.x.2"). A version without a pre-release ranks above the same numbers with one.
  const Case cases[] = {
      {"0.2.69", "0.2.70", weak_ordering::less},
      {"1.0", "1.0.0", weak_ordering::equivalent},
      {"1.0-beta.2", "1.0-beta.10", weak_ordering::less},  // numbers, although bytewise above
      {"1.0", "1.0-rc1", weak_ordering::greater},
      {"1.0-", "1.0", weak_ordering::less},  // an empty pre-release is still one
      {"1.0-beta2", "1.0-rc1", weak_ordering::greater},
      {"1.0-alpha", "1.0-beta", weak_ordering::less},
      {"1.0-rc.1", "1.0-rc.1.1", weak_ordering::less},
      {"1.0-rc1", "1.0-rc.1", weak_ordering::greater},
      {"1.0-rc01", "1.0-rc1", weak_ordering::less},
      {"2", "1.9.9", weak_ordering::greater},
      {"1.00.3", "1.0.3", weak_ordering::equivalent},
      {"1.x.2", "1.2", weak_ordering::equivalent},
      {"1.0+build.5", "1.5", weak_ordering::equivalent},
      {"v0.2.60", "0.2.69", weak_ordering::greater},
      {" 1.2", "1.2", weak_ordering::greater},
      {"", "0.0", weak_ordering::equivalent},
      {"1.0-rc-2", "1.0-rc-10", weak_ordering::less},
      // 2^64 - 1 is a number; one more is left out.
      {"18446744073709551615", "18446744073709551614", weak_ordering::greater},
      {"1.18446744073709551616.3", "1.3", weak_ordering::equivalent},
      {"1.0-rc18446744073709551616", "1.0-rc", weak_ordering::greater},  // no numbers on either side: bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name(compare_versions(c.a, c.b)), name(c.result)) << "'" << c.a << "' against '" << c.b << "'";
    // The order is antisymmetric.
    EXPECT_EQ(name(compare_versions(c.b, c.a)), name(0 <=> c.result)) << "'" << c.b << "' against '" << c.a << "'";
  }
}

// A part counts as a core number only when it reads whole as an unsigned number. The first '-'
// starts the pre-release, which keeps any later '-' ("rc-1-2"). A lone or trailing '-' still gives
// an empty pre-release rather than none.
TEST(VersionOrder, EveryTextReads) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> core;
    std::optional<std::string> pre;
  };
  const Case cases[] = {
      {"", {}, std::nullopt},
      {"abc", {}, std::nullopt},
      {"-", {}, ""},
      {"...", {}, std::nullopt},
      {"abc-", {}, ""},
      {"+1.+2", {1, 2}, std::nullopt},
      {"++1.+.1+.1 .7", {7}, std::nullopt},
      {"007.1-rc-1-2", {7, 1}, "rc-1-2"},
      {"18446744073709551615.99999999999999999999", {18446744073709551615ull}, std::nullopt},
  };
  for (const Case& c : cases) {
    const ParsedVersion v = parse_version(c.text);
    EXPECT_EQ(v.core, c.core) << "'" << c.text << "'";
    EXPECT_EQ(v.pre, c.pre) << "'" << c.text << "'";
  }
}

// Builds a feed entry with only version and notes set. The notes tell apart entries of equal rank,
// so the tests can see which one survived and where.
ReleaseEntry release(std::string version, std::string notes = "") {
  ReleaseEntry r;
  r.version = std::move(version);
  r.notes = std::move(notes);
  return r;
}

// Renders each entry as version or version/notes, so order and identity can be compared as one
// vector of strings.
std::vector<std::string> versions(const std::vector<ReleaseEntry>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.version + (r.notes.empty() ? "" : "/" + r.notes));
  return out;
}

TEST(VersionOrder, ChangelogKeepsNewerReleasesOldestFirst) {
  const std::vector<ReleaseEntry> feed = {release("0.2.68"), release("0.2.71"), release("0.2.69"),
                                          release("0.3.0-beta.1"), release("0.2.70")};
  EXPECT_EQ(versions(keep_newer_releases(feed, "0.2.69")),
            (std::vector<std::string>{"0.2.71", "0.3.0-beta.1", "0.2.70"}));
  EXPECT_EQ(versions(changelog(feed, "0.2.69")), (std::vector<std::string>{"0.2.70", "0.2.71", "0.3.0-beta.1"}));

  // Equal own versions and pre-releases of the own numbers are not newer.
  EXPECT_TRUE(changelog({release("0.2.69.0"), release("0.2.69-rc1"), release("0.2.69")}, "0.2.69").empty());
  EXPECT_TRUE(changelog({}, "0.2.69").empty());

  // Entries of equal rank keep their feed order, whichever comes first.
  EXPECT_EQ(versions(changelog({release("1.0", "a"), release("0.9"), release("1.0.0", "b")}, "0.2.69")),
            (std::vector<std::string>{"0.9", "1.0/a", "1.0.0/b"}));
  EXPECT_EQ(versions(changelog({release("1.0.0", "b"), release("1.0", "a")}, "0.2.69")),
            (std::vector<std::string>{"1.0.0/b", "1.0/a"}));
}

}  // namespace
}  // namespace zorvanel::updater

// Fuzz target for the self-updater's release feed ("updates.json") and the record the page
// hands back to install_update. The input is read as the feed and as the page's record.
// A feed that reads gives a record that says "available" exactly when its version ranks
// above ours, lists only newer releases in rising order, and reads back unchanged from its
// own text; the version order is a consistent order on the versions met.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "updater/update_check.hpp"
#include "updater/update_records.hpp"
#include "updater/detail/version_order.hpp"

namespace {

using namespace zorvanel;
using namespace zorvanel::updater;
using fuzz::check;

std::weak_ordering reversed(std::weak_ordering o) { return 0 <=> o; }

void check_order(const std::vector<std::string_view>& versions) {
  for (std::string_view a : versions) {
    check(compare_versions(a, a) == std::weak_ordering::equivalent, "a version ranks equal to itself");
    for (std::string_view b : versions) {
      const std::weak_ordering ab = compare_versions(a, b);
      check(ab == reversed(compare_versions(b, a)), "the version order is antisymmetric");
      for (std::string_view c : versions) {
        if (ab != std::weak_ordering::greater) {
          if (compare_versions(b, c) != std::weak_ordering::greater) {
            check(compare_versions(a, c) != std::weak_ordering::greater, "the version order is transitive");
          }
        }
      }
    }
  }
}

void check_record(const UpdateManifest& feed, std::string_view own, std::string_view package_key,
                  TopLevelPackage top_level) {
  const UpdateInfo info = update_info_from_feed(feed, own, package_key, top_level);
  // A system whose package the top level does not name has one only under its own key.
  const bool has_package = top_level == TopLevelPackage::Ours || feed.platforms.count(std::string(package_key)) > 0;
  check(info.available == (has_package && compare_versions(feed.version, own) == std::weak_ordering::greater),
        "available when the feed's version is newer and names a package for this system");
  check(info.latest_version == feed.version && info.current_version == own, "the record names both versions");
  for (std::size_t i = 0; i < info.changelog.size(); ++i) {
    check(compare_versions(info.changelog[i].version, own) == std::weak_ordering::greater,
          "the changelog lists newer releases only");
    if (i > 0) {
      check(compare_versions(info.changelog[i - 1].version, info.changelog[i].version) != std::weak_ordering::greater,
            "the changelog is oldest first");
    }
  }
  const std::string text = write_update_info(info);
  auto back = read_update_info(text);
  check(back.ok(), "the written record reads back");
  check(*back == info, "the written record reads back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::text_of(data, size);

  if (auto feed = read_update_manifest(body)) {
    check_record(*feed, "0.2.69", "windows-x86_64", TopLevelPackage::Ours);
    check_record(*feed, "0.2.69", "linux-x86_64", TopLevelPackage::Foreign);
    check_record(*feed, feed->version, "linux-x86_64", TopLevelPackage::Foreign);
    if (!feed->releases.empty()) {
      check_record(*feed, feed->releases.front().version, "windows-x86_64", TopLevelPackage::Ours);
    }

    std::vector<std::string_view> versions{feed->version, "0.2.69"};
    for (const ReleaseEntry& r : feed->releases) {
      if (versions.size() >= 8) break;
      versions.push_back(r.version);
    }
    check_order(versions);
  } else {
    check(!feed.error().message.empty(), "a refused feed says why");
  }

  if (auto info = read_update_info(body)) {
    auto again = read_update_info(write_update_info(*info));
    check(again.ok() && *again == *info, "the page's record reads back unchanged from its own text");
  }
  return 0;
}

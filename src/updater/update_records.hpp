// The records of the self-updater: the release feed "updates.json" that the launcher
// server publishes (UpdateManifest with its ReleaseEntry history and PlatformPayload
// packages), the UpdateInfo that check_for_update gives the main page and that
// install_update gets back, and the payload of the "update-progress" event.
//
// Every record is read by the strict record rules (base/json_record.hpp): keys exact,
// unknown keys skipped, a repeated key refused, the first missing required key named, the
// array form accepted, no conversion of types. A `platforms` map keeps the later entry of
// a repeated platform key. Writers are compact, keys in field order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "result/result.hpp"

namespace zorvanel::updater {

// The package of one platform: where to download it and the base64 Ed25519 signature of
// its SHA-256 digest. Both keys are required.
struct PlatformPayload {
  std::string url;
  std::string sig;
  bool operator==(const PlatformPayload&) const = default;
};

using Platforms = std::map<std::string, PlatformPayload>;

// One release of the feed's history; only `version` is required.
struct ReleaseEntry {
  std::string version;
  std::string url;
  std::string sig;
  std::string notes;
  std::string pub_date;
  Platforms platforms;
  bool operator==(const ReleaseEntry&) const = default;
};

// The release feed; only `version` is required. `url` and `sig` are the package of a
// platform that has no entry in `platforms`.
struct UpdateManifest {
  std::string version;
  std::string url;
  std::string sig;
  std::string notes;
  std::string pub_date;
  std::vector<ReleaseEntry> releases;
  Platforms platforms;
};

// What the main page is told of the newest release. Every key but `changelog` is
// required when the page hands it back.
struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::string latest_version;
  std::string notes;
  std::string url;
  std::string sig;
  std::vector<ReleaseEntry> changelog;  // releases newer than the launcher, oldest first
  bool operator==(const UpdateInfo&) const = default;
};

// The payload of "update-progress": bytes received so far and the announced size (0 when
// the server announces none).
struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

// The feed body: exactly one JSON value with white space around it only.
Result<UpdateManifest, json::Error> read_update_manifest(std::string_view body);

// The `info` argument of install_update. The page's value reaches us as JSON text; a key
// repeated within one object keeps its first place and takes its later value, as in the
// object the page sent, so that a repeated key never fails here.
Result<UpdateInfo, json::Error> read_update_info(std::string_view json_text);
// The check of install_update's `info` argument before the body runs: the reader's
// reason, or empty.
std::string check_update_info_arg(std::string_view json_value);

std::string write_update_info(const UpdateInfo& info);
std::string write_update_progress(const UpdateProgress& progress);

}  // namespace zorvanel::updater

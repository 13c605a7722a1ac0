// The update package as it arrives: held in memory under a hard size cap, with a progress
// report at the start, after every 256 KiB received and at the end. Nothing of it reaches
// the disk here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/signed_fetch_error.hpp"
#include "updater/update_records.hpp"

namespace zorvanel::updater {

inline constexpr std::uint64_t kPackageSizeCap = 314'572'800;  // 300 MiB; a package of this size is accepted
inline constexpr std::uint64_t kProgressStep = 262'144;        // 256 KiB
inline constexpr std::uint64_t kMinimumBuffer = 1'048'576;     // 1 MiB

class PackageReceiver {
 public:
  using Report = std::function<void(const UpdateProgress&)>;

  // `cap` in bytes; it is named in MiB in the failure texts.
  explicit PackageReceiver(Report report, std::uint64_t cap = kPackageSizeCap);

  // The answer's announced size (none: 0). Fails with Server "update too large: {n} bytes
  // (cap {m} MiB)" above the cap; else sizes the buffer and reports {0, total}.
  std::optional<SignedFetchError> begin(std::optional<std::uint64_t> announced);
  // One piece of the body. Fails with Server "update exceeded {m} MiB cap mid-stream" when
  // it takes the package past the cap (the piece is then not kept).
  std::optional<SignedFetchError> add(std::string_view chunk);
  // Reports {downloaded, max(total, downloaded)} and hands the package over.
  std::string finish();

  std::uint64_t downloaded() const { return downloaded_; }

 private:
  Report report_;
  std::uint64_t cap_;
  std::uint64_t total_ = 0;
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_reported_ = 0;
  std::string buffer_;
};

}  // namespace zorvanel::updater

/*
 * Holds an update package in memory as it streams in. begin checks the announced size against the
 * cap and reserves the buffer. add appends pieces while the running count stays within the cap.
 * finish sends the last progress report and moves the buffer out. The calls go begin, then add as
 * often as needed, then finish, and they share the byte counters.
 */
#include "updater/package_receiver.hpp"

#include <algorithm>

namespace zorvanel::updater {

PackageReceiver::PackageReceiver(Report report, std::uint64_t cap) : report_(std::move(report)), cap_(cap) {}

std::optional<SignedFetchError> PackageReceiver::begin(std::optional<std::uint64_t> announced) {
  total_ = announced.value_or(0);
  if (total_ > cap_) {
    return SignedFetchError::server("update too large: " + std::to_string(total_) + " bytes (cap " +
                                    std::to_string(cap_ / (1024 * 1024)) + " MiB)");
  }
  // With no announced size (total 0) the reservation is still kMinimumBuffer, 1 MiB.
  buffer_.reserve(static_cast<std::size_t>(std::max(total_, kMinimumBuffer)));
  downloaded_ = 0;
  last_reported_ = 0;
  report_(UpdateProgress{0, total_});
  return std::nullopt;
}

std::optional<SignedFetchError> PackageReceiver::add(std::string_view chunk) {
  if (chunk.empty()) return std::nullopt;
  downloaded_ += chunk.size();
  if (downloaded_ > cap_) {
    return SignedFetchError::server("update exceeded " + std::to_string(cap_ / (1024 * 1024)) + " MiB cap mid-stream");
  }
  buffer_.append(chunk);
  if (downloaded_ - last_reported_ >= kProgressStep) {
    last_reported_ = downloaded_;
    report_(UpdateProgress{downloaded_, total_});
  }
  return std::nullopt;
}

std::string PackageReceiver::finish() {
  // With no announced size the last report reads {n, n} rather than {n, 0}.
  report_(UpdateProgress{downloaded_, std::max(total_, downloaded_)});
  return std::move(buffer_);
}

}  // namespace zorvanel::updater

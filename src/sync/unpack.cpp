/*
 * Unpacks the cached bundle by handing it to the archive extractor as xz-compressed input.
 */
#include "base/archive.hpp"
#include "sync/sync.hpp"

namespace zorvanel::sync {

Status unpack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& dest) {
  TRY(archive::extract_file(bundle, dest, archive::Compression::Xz));
  return {};
}

}  // namespace zorvanel::sync

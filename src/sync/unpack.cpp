#include "base/archive.hpp"
#include "sync/sync.hpp"

namespace zorvanel::sync {

Status unpack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& dest) {
  auto done = archive::extract_file(bundle, dest, archive::Compression::Xz);
  if (!done) return fail(std::move(done.error().text));
  return {};
}

}  // namespace zorvanel::sync

#include "sync/sync.hpp"

namespace zorvanel::sync {

Status unpack_bundle(const std::filesystem::path&, const std::filesystem::path&) {
  return fail("bundle unpacking is not available in this build");
}

}  // namespace zorvanel::sync

// The device key store: "keystore.bin" in the data folder holds the device key's seed,
// sealed for the current user by the platform's data protection, and nothing else.
// The first operation that needs the key creates it; logout deletes the file.
#pragma once

#include <filesystem>

#include "result/result.hpp"
#include "keystore/device_key.hpp"
#include "keystore/keystore_error.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::keystore {

// The key in `data_dir`/keystore.bin. When that file does not exist, a new seed is drawn
// from the system's random generator, sealed, written under a temporary name beside
// keystore.bin and moved into place. Any other failure (a file that cannot be read or
// unsealed, metadata that cannot be read) is an error and leaves the existing file
// untouched. Calls with
// the same context are serialised, so two first uses at once make one key and both get it.
Result<DeviceKey, KeystoreError> load_or_create_signing_key(const Context& ctx, const std::filesystem::path& data_dir);

// Removes `data_dir`/keystore.bin when it exists (only `Io` failures).
Result<void, KeystoreError> delete_keystore(const Context& ctx, const std::filesystem::path& data_dir);

}  // namespace zorvanel::keystore

#include "keystore/keystore.hpp"

#include <mutex>
#include <openssl/crypto.h>

#include "core/context.hpp"
#include "core/log.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace zorvanel::keystore {
namespace {

const log::Logger& logger() {
  static const log::Logger l{"keystore"};
  return l;
}

// One key file per data folder and one context: creation and deletion are serialised, so
// two first uses at once make one key and both callers get it.
struct StoreLock {
  std::mutex mutex;
};

std::mutex& store_lock(const Context& ctx) { return ctx.instance<StoreLock>().mutex; }

// Overwrites a seed copy when it goes out of scope.
struct SeedBuffer {
  crypto::Ed25519Seed bytes{};
  ~SeedBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::filesystem::path key_file(const std::filesystem::path& data_dir) { return data_dir / "keystore.bin"; }

Result<DeviceKey, KeystoreError> create(const std::filesystem::path& path) {
  SeedBuffer seed;
  if (!platform::system_random(seed.bytes)) {
    return fail(KeystoreError::io("the system's random generator failed"));
  }
  DeviceKey key = TRY(DeviceKey::from_seed(seed.bytes));

  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(KeystoreError::io(fs::error_text(ec)));

  auto blob = platform::protect_data(seed.bytes);
  if (!blob) return fail(KeystoreError::dpapi("CryptProtectData failed"));

  auto written = fs::write_file_atomic(path, *blob);
  if (!written) return fail(KeystoreError::io(written.error()));

  logger().info("ed25519 keypair generated and persisted at " + path_to_text(path));
  return key;
}

Result<DeviceKey, KeystoreError> load(const std::filesystem::path& path) {
  auto blob = fs::read_file(path);
  if (!blob) return fail(KeystoreError::io(blob.error()));
  auto plain = platform::unprotect_data(*blob);
  if (!plain) return fail(KeystoreError::dpapi("CryptUnprotectData failed"));
  SeedBuffer seed;
  const std::size_t length = plain->size();
  if (length == seed.bytes.size()) std::copy(plain->begin(), plain->end(), seed.bytes.begin());
  OPENSSL_cleanse(plain->data(), plain->size());
  if (length != seed.bytes.size()) {
    return fail(KeystoreError::ed25519("decrypted seed not 32 bytes (" + std::to_string(length) + ")"));
  }
  return DeviceKey::from_seed(seed.bytes);
}

}  // namespace

Result<DeviceKey, KeystoreError> load_or_create_signing_key(const Context& ctx, const std::filesystem::path& data_dir) {
  const auto path = key_file(data_dir);
  std::lock_guard lock(store_lock(ctx));
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Only a file that is not there is made anew; a file whose metadata cannot be read for
  // another reason (a folder in the way that cannot be searched, say) is an error, so that
  // no existing key is ever replaced.
  if (status.type() == std::filesystem::file_type::not_found) return create(path);
  if (ec) return fail(KeystoreError::io(fs::error_text(ec)));
  return load(path);
}

Result<void, KeystoreError> delete_keystore(const Context& ctx, const std::filesystem::path& data_dir) {
  const auto path = key_file(data_dir);
  std::lock_guard lock(store_lock(ctx));
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return {};
  if (!std::filesystem::remove(path, ec) && ec) return fail(KeystoreError::io(fs::error_text(ec)));
  return {};
}

}  // namespace zorvanel::keystore

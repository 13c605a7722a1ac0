/*
 * Encrypts and decrypts byte blobs with Windows DPAPI for the current user; both calls hand the
 * result the system allocated to take_blob, which copies it out.
 */
#include <windows.h>
#include <dpapi.h>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

// The system buffer is zeroed before LocalFree, so the decrypted bytes do not linger in freed
// memory.
std::vector<std::uint8_t> take_blob(DATA_BLOB& out) {
  std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

}  // namespace

// Current user, no description, no extra entropy, no prompt, flags 0.
std::optional<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  return take_blob(out);
}

std::optional<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> blob) {
  // An empty blob fails at once without calling DPAPI.
  if (blob.empty()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  return take_blob(out);
}

}  // namespace zorvanel::platform

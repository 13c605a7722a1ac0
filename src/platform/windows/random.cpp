/*
 * Fills a buffer with operating-system randomness. It asks BCryptGenRandom with the
 * system-preferred generator first and, for any chunk it refuses, falls back to RtlGenRandom
 * looked up in advapi32 at run time.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

// RtlGenRandom is exported by advapi32 under the name SystemFunction036.
bool rtl_gen_random(std::uint8_t* out, ULONG size) {
  using Fn = BOOLEAN(WINAPI*)(PVOID, ULONG);
  HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  if (!advapi) return false;
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
  return fn && fn(out, size);
}

}  // namespace

bool system_random(std::span<std::uint8_t> out) {
  // Both calls take a ULONG size, so the span goes in pieces of at most 1 GiB; an empty span makes
  // no call and returns true.
  constexpr std::size_t kChunk = 1u << 30;
  for (std::size_t at = 0; at < out.size(); at += kChunk) {
    const auto n = static_cast<ULONG>(std::min(kChunk, out.size() - at));
    // A nonzero NTSTATUS sends the chunk to the fallback; if both fail, earlier chunks stay
    // written.
    if (BCryptGenRandom(nullptr, out.data() + at, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0 &&
        !rtl_gen_random(out.data() + at, n)) {
      return false;
    }
  }
  return true;
}

}  // namespace zorvanel::platform

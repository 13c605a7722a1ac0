// The roots a TLS server's certificate must chain to, for the HTTP clients and the TLS
// stream client alike.
//
// Windows gives OpenSSL and libcurl no store of their own to read, so there the launcher
// trusts the built-in set: the public root certificates of Debian's ca-certificates
// package, compiled into the executable when it is built (cmake/BuiltinRoots.cmake). Other
// systems keep their own store, where the system's updates reach it. Either way a test may
// add its own CA on top (the context's extra_ca_pem); nothing else adds to the set.
#pragma once

#include <string_view>

namespace zorvanel::tls {

enum class TrustedRoots {
  System,   // the operating system's store (OpenSSL's default paths, libcurl's CA bundle)
  BuiltIn,  // the set compiled into the executable, and nothing from the system
};

#if defined(_WIN32)
inline constexpr TrustedRoots kPlatformRoots = TrustedRoots::BuiltIn;
#else
inline constexpr TrustedRoots kPlatformRoots = TrustedRoots::System;
#endif

// The built-in set as PEM, one certificate after another.
std::string_view builtin_roots_pem();

}  // namespace zorvanel::tls

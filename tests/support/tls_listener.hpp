// The listening end of a test TLS server on 127.0.0.1. Both abort the test process when
// what they make cannot be made: a test server that cannot start has nothing to test.
#pragma once

#include <cstdint>

#include <openssl/ssl.h>

#include "support/test_pki.hpp"

namespace zorvanel::test {

// A server context for `identity`, TLS 1.2 and up. Also makes a client that hung up
// unable to end the test process (SIGPIPE is ignored).
SSL_CTX* new_server_context(const ServerIdentity& identity);

// A socket listening on 127.0.0.1 at a free port, which goes to `port`.
int listen_on_loopback(std::uint16_t& port);

}  // namespace zorvanel::test

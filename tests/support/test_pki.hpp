// Certificates made at test time with OpenSSL: a test CA and a server certificate it
// signed for 127.0.0.1 and localhost. Nothing is written to disk or committed.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zorvanel::test {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct ServerIdentity {
  std::shared_ptr<X509> certificate;  // leaf for 127.0.0.1 / localhost
  std::shared_ptr<EVP_PKEY> key;
  std::string certificate_pem;
};

class TestPki {
 public:
  // A new CA (EC P-256) with one server certificate. Each call makes an unrelated CA.
  static TestPki create();
  // One CA shared by the whole test process, made on first use.
  static const TestPki& shared();

  const std::string& ca_pem() const { return ca_pem_; }
  const ServerIdentity& server() const { return server_; }

 private:
  std::string ca_pem_;
  ServerIdentity server_;
};

}  // namespace zorvanel::test

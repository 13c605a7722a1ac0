/*
 * Makes a throwaway PKI with OpenSSL. create generates a P-256 key and a self-signed CA
 * certificate, then a second key and a leaf for the loopback server signed by that CA. It keeps
 * the CA as PEM text and the leaf with its key as the server identity. shared builds one such set
 * on first use for the whole process. Any OpenSSL failure aborts the process.
 */
#include "support/test_pki.hpp"

#include <atomic>
#include <cstdlib>
#include <cstdio>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace zorvanel::test {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test PKI: %s failed\n", what);
  std::abort();
}

// The returned pointer frees the key with EVP_PKEY_free when the last copy goes.
std::shared_ptr<EVP_PKEY> make_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) die("EC key generation");
  return std::shared_ptr<EVP_PKEY>(k, PkeyDeleter{});
}

// The context names issuer and subject so that "hash" and "keyid:always" are computed from their
// keys; X509_add_ext stores a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) die("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::shared_ptr<X509> make_cert(const char* common_name, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key,
                                long serial, bool is_ca) {
  X509* cert = X509_new();
  if (!cert) die("X509_new");
  // Version value 2 means X.509 v3, the version that can carry extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour before now to seven days after, so a clock slightly behind still accepts
  // it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zorvanel tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A null issuer makes the certificate self-signed: its own subject becomes the issuer name and
  // extension context, and the caller passes the subject key as the signing key.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  add_ext(cert, signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // The authority key identifier is taken from the signer's subject key identifier, which the CA
    // received from its own "hash" extension.
    add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    // These names match the loopback address the test listener binds to and the host name tests
    // may use.
    add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) die("X509_sign");
  return std::shared_ptr<X509>(cert, X509Deleter{});
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer refers into the BIO's buffer and is not NUL-terminated, so the length is used and
  // the text is copied before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestPki TestPki::create() {
  // One process-wide counter gives every certificate a distinct serial, even across create calls
  // on different threads: the first CA gets 1001 and its leaf 1002.
  static std::atomic<long> serial{1000};
  auto ca_key = make_key();
  auto ca = make_cert("Zorvanel test CA", ca_key.get(), nullptr, ca_key.get(), ++serial, true);
  auto server_key = make_key();
  auto leaf = make_cert("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), ++serial, false);
  TestPki pki;
  pki.ca_pem_ = to_pem(ca.get());
  pki.server_.certificate = leaf;
  pki.server_.key = server_key;
  pki.server_.certificate_pem = to_pem(leaf.get());
  return pki;
}

const TestPki& TestPki::shared() {
  // A function-local static is initialised once, even when threads call this at the same time.
  static const TestPki pki = create();
  return pki;
}

}  // namespace zorvanel::test

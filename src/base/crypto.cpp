/*
 * Wraps OpenSSL for digests, HMAC-SHA256, Ed25519 keys and signatures, and random bytes. md_of
 * fetches each digest implementation once per process and shares it between one-shot digest(),
 * sha256() and the streaming Hasher. An Ed25519 public key is checked before it is accepted: a
 * small modulo-p field built on BIGNUM decodes its point, and a point of small order is rejected.
 * Verification and signing then go through EVP_DigestVerify and EVP_DigestSign, and failures come
 * back as Result errors that carry OpenSSL's error text.
 */
#include "base/crypto.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace zorvanel::crypto {
namespace {

// Maps each kind to OpenSSL's built-in digest. A value outside the four cases falls through the
// switch to SHA-256.
const EVP_MD* legacy_md_of(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Sha512: return EVP_sha512();
    case DigestKind::Md5: return EVP_md5();
  }
  return EVP_sha256();
}

// The implementation of each digest, looked up in OpenSSL's providers once per process:
// a legacy EVP_sha1() and the like is looked up again on every EVP_DigestInit_ex, which
// costs more than hashing a small file. Kept for the life of the process; when the lookup
// fails, the legacy one (which then fails the same way when used).
const EVP_MD* md_of(DigestKind kind) {
  // A function-local static, so the fetch runs once even when threads race on the first call. The
  // array is indexed by the enum value, which assumes the four kinds are numbered 0 to 3.
  static const std::array<const EVP_MD*, 4> fetched = [] {
    std::array<const EVP_MD*, 4> out{};
    const std::array<std::pair<DigestKind, const char*>, 4> names{{{DigestKind::Sha1, "SHA1"},
                                                                   {DigestKind::Sha256, "SHA256"},
                                                                   {DigestKind::Sha512, "SHA512"},
                                                                   {DigestKind::Md5, "MD5"}}};
    for (const auto& [kind, name] : names) {
      const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
      if (!md) {
        // A failed fetch leaves entries in the error queue; they are cleared so a later
        // openssl_error() does not report them.
        ERR_clear_error();
        md = legacy_md_of(kind);
      }
      out[static_cast<std::size_t>(kind)] = md;
    }
    return out;
  }();
  const auto i = static_cast<std::size_t>(kind);
  return i < fetched.size() ? fetched[i] : legacy_md_of(kind);
}

// OpenSSL's text for the last error on this thread, clearing the queue.
std::string openssl_error(std::string_view what) {
  std::string text(what);
  // ERR_get_error returns the oldest queued error. Only that one is put in the text, and the rest
  // are dropped by the clear below.
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// ---- Field arithmetic modulo p = 2^255 - 19, enough to decode and double points ---------

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

class Field {
 public:
  // Builds p = 2^255 - 19 by setting bit 255 and subtracting 19, then derives the curve constant d
  // and sqrt(-1) from it. Any failed allocation leaves a null member, which ok() reports.
  Field() : ctx_(BN_CTX_new()) {
    p_ = make();
    BN_set_bit(p_.get(), 255);
    BN_sub_word(p_.get(), 19);
    // d = -121665 / 121666
    Bn num = word(121665), den = word(121666);
    d_ = mul(neg(num), inv(den));
    // sqrt(-1) = 2^((p-1)/4)
    Bn e = sub_plain(p_, 1);
    BN_rshift(e.get(), e.get(), 2);
    sqrt_m1_ = pow(word(2), e);
  }

  bool ok() const { return ctx_ && p_ && d_ && sqrt_m1_; }
  const BIGNUM* p() const { return p_.get(); }
  const Bn& d() const { return d_; }
  const Bn& sqrt_m1() const { return sqrt_m1_; }

  static Bn make() { return Bn(BN_new()); }
  static Bn word(unsigned long w) {
    Bn b = make();
    BN_set_word(b.get(), w);
    return b;
  }
  // A plain subtraction with no reduction; the result must stay non-negative, as p - 1 does.
  Bn sub_plain(const Bn& a, unsigned long w) const {
    Bn r(BN_dup(a.get()));
    BN_sub_word(r.get(), w);
    return r;
  }
  Bn add(const Bn& a, const Bn& b) const {
    Bn r = make();
    BN_mod_add(r.get(), a.get(), b.get(), p_.get(), ctx_.get());
    return r;
  }
  Bn sub(const Bn& a, const Bn& b) const {
    Bn r = make();
    BN_mod_sub(r.get(), a.get(), b.get(), p_.get(), ctx_.get());
    return r;
  }
  Bn mul(const Bn& a, const Bn& b) const {
    Bn r = make();
    BN_mod_mul(r.get(), a.get(), b.get(), p_.get(), ctx_.get());
    return r;
  }
  // 0 - a reduced modulo p, which gives p - a for any a that is not zero.
  Bn neg(const Bn& a) const { return sub(word(0), a); }
  Bn inv(const Bn& a) const {
    Bn r = make();
    BN_mod_inverse(r.get(), a.get(), p_.get(), ctx_.get());
    return r;
  }
  Bn pow(const Bn& a, const Bn& e) const {
    Bn r = make();
    BN_mod_exp(r.get(), a.get(), e.get(), p_.get(), ctx_.get());
    return r;
  }
  static bool eq(const Bn& a, const Bn& b) { return BN_cmp(a.get(), b.get()) == 0; }

 private:
  std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
  Bn p_, d_, sqrt_m1_;
};

struct Point {
  Bn x, y;
};

// RFC 8032 section 5.1.3. Returns the reason the bytes are not a point, or an empty text.
std::string decode_point(const Field& f, const std::array<std::uint8_t, 32>& enc, Point& out) {
  std::array<std::uint8_t, 32> be;
  // The encoding is little-endian, and BN_bin2bn reads big-endian. After the reversal, the top bit
  // of be[0] is the sign bit of x, and it is cleared before y is read.
  std::reverse_copy(enc.begin(), enc.end(), be.begin());
  const bool x0 = (be[0] & 0x80) != 0;
  be[0] &= 0x7f;
  Bn y(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr));
  if (!y) return "out of memory";
  // A y at or above p would be a second, non-canonical encoding of the same value, so it is
  // refused.
  if (BN_cmp(y.get(), f.p()) >= 0) return "y coordinate is not below the field prime";

  Bn one = Field::word(1);
  Bn yy = f.mul(y, y);
  Bn u = f.sub(yy, one);
  Bn v = f.add(f.mul(f.d(), yy), one);
  Bn v3 = f.mul(f.mul(v, v), v);
  Bn v7 = f.mul(f.mul(v3, v3), v);
  // (p - 5) / 8
  Bn e(BN_dup(f.p()));
  BN_sub_word(e.get(), 5);
  BN_rshift(e.get(), e.get(), 3);
  // One exponentiation gives a candidate square root of u/v: x = u v^3 (u v^7)^((p-5)/8). If v x^2
  // equals -u instead of u, multiplying by sqrt(-1) fixes it, and anything else means u/v has no
  // root.
  Bn x = f.mul(f.mul(u, v3), f.pow(f.mul(u, v7), e));
  Bn vxx = f.mul(v, f.mul(x, x));
  if (Field::eq(vxx, u)) {
    // x is a root
  } else if (Field::eq(vxx, f.neg(u))) {
    x = f.mul(x, f.sqrt_m1());
  } else {
    return "not a point on the curve";
  }
  if (BN_is_zero(x.get()) && x0) return "x is zero but its sign bit is set";
  // Picks the root whose parity matches the sign bit; the two roots are x and p - x, and since p
  // is odd one of them is odd and the other even.
  if (BN_is_odd(x.get()) != x0) x = f.neg(x);
  out.x = std::move(x);
  out.y = std::move(y);
  return {};
}

// Doubling with the complete twisted Edwards addition law (a = -1):
// x3 = 2xy / (1 + d x^2 y^2), y3 = (y^2 + x^2) / (1 - d x^2 y^2).
Point double_point(const Field& f, const Point& pt) {
  // Each call divides through f.inv, computing two modular inverses per doubling.
  Bn one = Field::word(1);
  Bn xy = f.mul(pt.x, pt.y);
  Bn dxxyy = f.mul(f.d(), f.mul(xy, xy));
  Bn x3 = f.mul(f.add(xy, xy), f.inv(f.add(one, dxxyy)));
  Bn y3 = f.mul(f.add(f.mul(pt.y, pt.y), f.mul(pt.x, pt.x)), f.inv(f.sub(one, dxxyy)));
  return Point{std::move(x3), std::move(y3)};
}

std::string check_public_point(const std::array<std::uint8_t, 32>& enc) {
  // A new Field is built on every check, so each call has its own BN_CTX and constants.
  Field f;
  if (!f.ok()) return "out of memory";
  Point pt;
  if (std::string why = decode_point(f, enc, pt); !why.empty()) return why;
  // The curve group has order 8 * l; a point of small order becomes the neutral element
  // (0, 1) after three doublings.
  Point q = double_point(f, double_point(f, double_point(f, pt)));
  // Only the x coordinate is tested, since the neutral element is the point with x = 0.
  if (BN_is_zero(q.x.get())) return "point of small order";
  return {};
}

}  // namespace

// ---- Digests ---------------------------------------------------------------------------

std::size_t digest_size(DigestKind kind) { return static_cast<std::size_t>(EVP_MD_get_size(md_of(kind))); }

Bytes digest(DigestKind kind, ByteView data) {
  Bytes out(digest_size(kind));
  unsigned int len = 0;
  // EVP_Digest writes at most digest_size bytes, and len reports how many, so out is trimmed to
  // that count.
  EVP_Digest(data.data(), data.size(), out.data(), &len, md_of(kind), nullptr);
  out.resize(len);
  return out;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // Safe as a fixed 32-byte buffer because SHA-256 always yields 32 bytes.
  EVP_Digest(data.data(), data.size(), out.data(), &len, md_of(DigestKind::Sha256), nullptr);
  return out;
}

struct Hasher::Ctx {
  MdCtxPtr ctx{EVP_MD_CTX_new()};
};

Hasher::Hasher(DigestKind kind) : kind_(kind), ctx_(std::make_unique<Ctx>()) {
  EVP_DigestInit_ex(ctx_->ctx.get(), md_of(kind), nullptr);
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(ByteView chunk) {
  if (!chunk.empty()) EVP_DigestUpdate(ctx_->ctx.get(), chunk.data(), chunk.size());
}

Bytes Hasher::finish() {
  Bytes out(digest_size(kind_));
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->ctx.get(), out.data(), &len);
  out.resize(len);
  // Re-initialised after finishing, so the same Hasher can start a new digest right away without
  // being rebuilt.
  EVP_DigestInit_ex(ctx_->ctx.get(), md_of(kind_), nullptr);
  return out;
}

// ---- HMAC ------------------------------------------------------------------------------

std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  static const std::uint8_t kEmpty = 0;
  // When a view is empty, a pointer to kEmpty is passed instead of the view's data, so HMAC always
  // gets a non-null pointer. The length stays 0.
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &len);
  return out;
}

// ---- Ed25519 ---------------------------------------------------------------------------

Result<Ed25519PublicKey> Ed25519PublicKey::from_bytes(ByteView bytes) {
  if (bytes.size() != 32) {
    return fail("invalid Ed25519 public key: " + std::to_string(bytes.size()) + " bytes instead of 32");
  }
  std::array<std::uint8_t, 32> raw;
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  if (std::string why = check_public_point(raw); !why.empty()) {
    return fail("invalid Ed25519 public key: " + why);
  }
  return Ed25519PublicKey(raw);
}

bool Ed25519PublicKey::verify(ByteView message, ByteView signature) const {
  // Ed25519 signatures are always 64 bytes, so any other length is refused before any OpenSSL
  // object is created.
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    // Errors are cleared on every return, so a refused signature leaves nothing in the queue for a
    // later openssl_error() on this thread to pick up.
    ERR_clear_error();
    return false;
  }
  const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
  ERR_clear_error();
  return rc == 1;
}

Result<Ed25519KeyPair> Ed25519KeyPair::from_seed(const Ed25519Seed& seed) {
  EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (!raw) return fail(openssl_error("cannot make an Ed25519 key"));
  // The EVP_PKEY is held through a shared_ptr<void> whose deleter casts it back, so the pair can
  // be copied while the key is freed exactly once. sign() casts it back the same way.
  std::shared_ptr<void> key(raw, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  // OpenSSL derives the public half from the seed, and both the call and the length are checked.
  if (EVP_PKEY_get_raw_public_key(raw, pub.data(), &len) != 1 || len != pub.size()) {
    return fail(openssl_error("cannot read the Ed25519 public key"));
  }
  return Ed25519KeyPair(std::move(key), Ed25519PublicKey(pub));
}

Result<Ed25519Signature> Ed25519KeyPair::sign(ByteView message) const {
  Ed25519Signature sig{};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t len = sig.size();
  auto* key = static_cast<EVP_PKEY*>(key_.get());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size()) {
    return fail(openssl_error("Ed25519 signing failed"));
  }
  return sig;
}

// ---- Randomness ------------------------------------------------------------------------

Status random_bytes(std::span<std::uint8_t> out) {
  // Requests go in steps of 1 MiB (1048576 bytes), so the count passed as int never overflows. A
  // 2.5 MiB span, for example, takes three calls: 1 MiB, 1 MiB and 0.5 MiB.
  constexpr std::size_t kStep = 1 << 20;
  for (std::size_t at = 0; at < out.size(); at += kStep) {
    const std::size_t n = std::min(kStep, out.size() - at);
    if (RAND_bytes(out.data() + at, static_cast<int>(n)) != 1) {
      return fail(openssl_error("random generator failed"));
    }
  }
  // An empty span makes no call at all and succeeds.
  return {};
}

}  // namespace zorvanel::crypto

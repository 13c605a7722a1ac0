/*
 * Checks the crypto layer against fixed expected outputs. Digests are computed both in one call
 * and through a Hasher fed piece by piece, and the two must agree. HMAC-SHA256 and Ed25519 signing
 * are checked against expected hex. Ed25519 verification and public-key parsing must refuse every
 * altered or unusable input with a message of a fixed form. random_bytes must fill buffers with
 * differing bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace zorvanel::crypto {
namespace {

using encoding::hex_encode;

// The bytes of a hex text the test spells out.
encoding::Bytes from_hex(std::string_view hex) { return encoding::hex_decode(hex).value(); }

TEST(Digest, KnownAnswersForAbc) {
  struct Case {
    DigestKind kind;
    const char* hex;
  };
  const Case cases[] = {
      {DigestKind::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {DigestKind::Md5, "900150983cd24fb0d6963f7d28e17f72"},
  };
  // Each case is checked three ways: the one-shot digest, the length digest_size reports, and a
  // Hasher fed "abc" in pieces that include an empty one.
  for (const Case& c : cases) {
    EXPECT_EQ(hex_encode(digest(c.kind, "abc")), c.hex);
    // Hex spells each byte with two characters, so the hex text is twice the digest size.
    EXPECT_EQ(digest_size(c.kind) * 2, std::string(c.hex).size());
    Hasher h(c.kind);
    h.update("a");
    h.update("");
    h.update("bc");
    EXPECT_EQ(hex_encode(h.finish()), c.hex);
  }
  // The sha256 shorthand must give the same bytes as the Sha256 case, cases[1].
  EXPECT_EQ(hex_encode(sha256("abc")), cases[1].hex);
}

TEST(Digest, ChunkedEqualsOneShotAndFinishStartsAnew) {
  std::vector<std::uint8_t> data(1 << 20);
  // Each value is truncated to a byte, so the megabyte holds a varied pattern rather than one
  // repeated value.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  Hasher h(DigestKind::Sha256);
  std::size_t at = 0, step = 1;
  while (at < data.size()) {
    // The last chunk is clipped to what is left, so the loop ends exactly at data.size().
    const std::size_t n = std::min(step, data.size() - at);
    h.update(ByteView(data).subspan(at, n));
    at += n;
    // Steps run 1, 4, 13, 40, 121, 364, and so on, so chunks end at many different offsets inside
    // a block.
    step = step * 3 + 1;  // uneven chunk sizes across block boundaries
  }
  EXPECT_EQ(h.finish(), digest(DigestKind::Sha256, data));
  // After finish the Hasher is reused without a new one being made; hashing "abc" must give the
  // plain "abc" digest, so nothing of the megabyte is left in it.
  h.update("abc");
  EXPECT_EQ(hex_encode(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hmac, Rfc4231TestCase2) {
  EXPECT_EQ(hex_encode(hmac_sha256(bytes_of("Jefe"), "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Ed25519, Rfc8032TestVector1) {
  const auto seed_bytes = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  Ed25519Seed seed;
  // Ed25519Seed is a fixed-size array, filled byte by byte from the decoded hex.
  std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
  auto pair = Ed25519KeyPair::from_seed(seed);
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(hex_encode(pair->public_key().bytes()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The message is empty, as in the vector the test name refers to.
  auto sig = pair->sign(std::string_view{});
  ASSERT_TRUE(sig.ok());
  const std::string expected =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
      "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
  EXPECT_EQ(hex_encode(*sig), expected);

  auto pub = Ed25519PublicKey::from_bytes(pair->public_key().bytes());
  ASSERT_TRUE(pub.ok()) << pub.error();
  // The key is rebuilt from its bytes alone, so verification does not depend on the key pair it
  // came from.
  EXPECT_TRUE(pub->verify(std::string_view{}, from_hex(expected)));
}

TEST(Ed25519, VerifyRefusesAlteredMessageSignatureOrKey) {
  Ed25519Seed seed{};
  seed[0] = 1;
  auto pair = Ed25519KeyPair::from_seed(seed);
  ASSERT_TRUE(pair.ok());
  auto sig = pair->sign("the digest");
  ASSERT_TRUE(sig.ok());
  const Ed25519PublicKey& pub = pair->public_key();
  EXPECT_TRUE(pub.verify("the digest", *sig));
  EXPECT_FALSE(pub.verify("the digesT", *sig));
  auto bad = *sig;
  // Flipping one bit of byte 10 must be enough to make verification fail.
  bad[10] ^= 0x01;
  EXPECT_FALSE(pub.verify("the digest", bad));
  // A signature one byte short (63 instead of 64) is refused rather than read past its end.
  EXPECT_FALSE(pub.verify("the digest", ByteView(*sig).first(63)));

  // A second seed gives a different key, which must not accept the first key's signature.
  seed[0] = 2;
  auto other = Ed25519KeyPair::from_seed(seed);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->public_key().verify("the digest", *sig));
}

TEST(Ed25519, PublicKeyFromBytesRefusesWhatIsNotAUsablePoint) {
  struct Case {
    const char* what;
    std::string hex;
  };
  const Case cases[] = {
      {"31 bytes", std::string(62, '0')},
      {"33 bytes", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00"},
      {"y equal to p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = p + 1, a second spelling of the neutral element",
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 2 is not on the curve", "0200000000000000000000000000000000000000000000000000000000000000"},
      {"y = 7 with the sign bit set is not on the curve",
       "0700000000000000000000000000000000000000000000000000000000000080"},
      {"x zero with its sign bit set", "0100000000000000000000000000000000000000000000000000000000000080"},
      {"neutral element", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"point of order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"point of order 4", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"point of order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"point of order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
  };
  // Every listed encoding must be refused, and the error text must begin with the fixed prefix.
  for (const Case& c : cases) {
    auto key = Ed25519PublicKey::from_bytes(from_hex(c.hex));
    EXPECT_FALSE(key.ok()) << c.what;
    if (!key.ok()) {
      // rfind with start 0 looks only at position 0, so this is a starts-with check.
      EXPECT_EQ(key.error().rfind("invalid Ed25519 public key: ", 0), 0u) << key.error();
    }
  }
  // y = 3 is on the curve and of large order, with either sign of x.
  EXPECT_TRUE(
      Ed25519PublicKey::from_bytes(from_hex("0300000000000000000000000000000000000000000000000000000000000000")).ok());
  EXPECT_TRUE(
      Ed25519PublicKey::from_bytes(from_hex("0300000000000000000000000000000000000000000000000000000000000080")).ok());
}

TEST(Random, FillsAndDiffers) {
  std::vector<std::uint8_t> a(64), b(64);
  ASSERT_TRUE(random_bytes(a).ok());
  ASSERT_TRUE(random_bytes(b).ok());
  // Two 64-byte draws being equal would mean the source is not random at all.
  EXPECT_NE(a, b);
  // An empty buffer is a valid request and succeeds.
  EXPECT_TRUE(random_bytes({}).ok());
}

}  // namespace
}  // namespace zorvanel::crypto

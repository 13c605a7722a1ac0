/*
 * Pins the request signing scheme. canonical_request_text puts the method and path, the timestamp
 * and a hex hash of the body on three lines. sign_request signs that text with an Ed25519 device
 * key and gives base64, while sign_launcher_request signs the same inputs with a 32-byte launcher
 * key and gives hex. The header helpers wrap these results with the user or timestamp, and
 * unix_seconds and request_timestamp turn clock readings into whole seconds.
 */
#include "api_client/signatures.hpp"

#include <gtest/gtest.h>

#include "base/encoding.hpp"

namespace zorvanel::api_client {
namespace {

// RFC 8032, test 1.
keystore::DeviceKey rfc_key() {
  auto seed = encoding::hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  crypto::Ed25519Seed s{};
  // The decoded seed is 32 bytes and fills the Ed25519 seed exactly.
  std::copy(seed->begin(), seed->end(), s.begin());
  return keystore::DeviceKey::from_seed(s).value();
}

LauncherKey one_to_32() {
  LauncherKey k{};
  // The key bytes are 1, 2, up to 32.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}

crypto::ByteView bytes(std::string_view s) { return crypto::bytes_of(s); }

TEST(Signatures, KnownVectors) {
  const std::string body = R"({"username":"steve"})";
  // The first line is the method and path joined by a space, the second the decimal seconds, and
  // the third the body hash as 64 lowercase hex digits.
  EXPECT_EQ(canonical_request_text("POST", "/api/auth/challenge", 1700000000, bytes(body)),
            "POST /api/auth/challenge\n1700000000\n"
            "e27a053ad2e04ec7b22e06b2a3c3644d7ef40089f62270dcccb55481cce1d146");
  // A request without a body hashes the empty byte string; a clock before 1970 gives "0".
  EXPECT_EQ(canonical_request_text("GET", "/api/jei-bookmarks/stable", 0, {}),
            "GET /api/jei-bookmarks/stable\n0\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  EXPECT_EQ(rfc_key().pubkey_b64(), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  // Ed25519 signing is deterministic, so a fixed key and text always give this same base64 value.
  EXPECT_EQ(sign_request(rfc_key(), "POST", "/api/auth/challenge", 1700000000, bytes(body)).value(),
            "ZnHKtPTaqDzfzxj8UAa3Jti3+yBhMHX37nYsh70NOHoS/tVqmIRC3vrUF2MraUNU/AnqMzt3DzohfjudisOpAg==");
  EXPECT_EQ(sign_launcher_request(one_to_32(), "POST", "/api/auth/challenge", 1700000000, bytes(body)),
            "01b647277b2e5a1deb60cf93dcbd3da1abbcbec35deaf96ba27546fbef54f3f8");
  EXPECT_EQ(sign_launcher_request(one_to_32(), "GET", "/api/jei-bookmarks/stable", 0, {}),
            "887128776511602857620b9c803ee0cf52c17d4f1035615a2c59c4e5cbcf3c8a");
}

TEST(Signatures, EveryInputIsCovered) {
  const auto key = rfc_key();
  const std::string body = R"({"username":"steve"})";
  const std::string user = sign_request(key, "POST", "/api/auth/login", 100, bytes(body)).value();
  const std::string launcher = sign_launcher_request(one_to_32(), "POST", "/api/auth/login", 100, bytes(body));
  // A 64-byte signature in base64 takes 88 characters; the launcher signature comes as 64 hex
  // digits.
  EXPECT_EQ(user.size(), 88u);
  EXPECT_EQ(launcher.size(), 64u);
  EXPECT_EQ(sign_request(key, "POST", "/api/auth/login", 100, bytes(body)).value(), user);

  // Each row changes exactly one input, down to the case of one path letter, and both kinds of
  // signature must change.
  const struct {
    const char* what;
    std::string method, path, body;
    std::uint64_t ts;
  } changes[] = {
      {"method", "PUT", "/api/auth/login", body, 100},
      {"path case", "POST", "/api/auth/Login", body, 100},
      {"timestamp + 1", "POST", "/api/auth/login", body, 101},
      {"one body byte", "POST", "/api/auth/login", R"({"username":"steve!"})", 100},
  };
  for (const auto& c : changes) {
    EXPECT_NE(sign_request(key, c.method, c.path, c.ts, bytes(c.body)).value(), user) << c.what;
    EXPECT_NE(sign_launcher_request(one_to_32(), c.method, c.path, c.ts, bytes(c.body)), launcher) << c.what;
  }
}

TEST(Signatures, HeadersInSendingOrder) {
  // User headers are X-User, X-TS and X-Sig in that order; the launcher set carries no user name.
  auto user = user_signature_headers(rfc_key(), "steve", "GET", "/api/chat/players", 7, {});
  ASSERT_TRUE(user.ok());
  ASSERT_EQ(user->size(), 3u);
  EXPECT_EQ((*user)[0], (http::Header{"X-User", "steve"}));
  EXPECT_EQ((*user)[1], (http::Header{"X-TS", "7"}));
  EXPECT_EQ((*user)[2].name, "X-Sig");
  auto launcher = launcher_signature_headers(one_to_32(), "GET", "/api/chat/players", 7, {});
  ASSERT_EQ(launcher.size(), 2u);
  EXPECT_EQ(launcher[0], (http::Header{"X-Launcher-TS", "7"}));
  EXPECT_EQ(launcher[1].name, "X-Launcher-Sig");
}

TEST(Signatures, TimestampIsWholeSecondsNeverNegative) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // Milliseconds are cut off, not rounded: 1700000000999 ms gives 1700000000 s.
  EXPECT_EQ(unix_seconds(epoch + milliseconds(1700000000999)), 1700000000u);
  // Any time before 1970, even half a second before, clamps to 0 rather than going negative.
  EXPECT_EQ(unix_seconds(epoch - seconds(5)), 0u);
  EXPECT_EQ(unix_seconds(epoch - milliseconds(500)), 0u);
  // The clock is passed in, so a fixed reading gives a known timestamp.
  EXPECT_EQ(request_timestamp([epoch] { return epoch + seconds(1700000042); }), 1700000042u);
  EXPECT_GT(request_timestamp([] { return system_clock::now(); }), 1600000000u);
}

}  // namespace
}  // namespace zorvanel::api_client

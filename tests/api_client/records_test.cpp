/*
 * Checks the API record layer. write_body turns each request record into compact JSON with keys in
 * declaration order, and read_reply<Rec> parses a reply body into a record or an error that gives
 * the problem and its column. page_json writes a reply record back compactly with only its known
 * fields, and read_any_json keeps the text of one JSON value as it was sent.
 */
#include "api_client/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorvanel::api_client {
namespace {

TEST(RequestBodies, AreCompactWithKeysInOrder) {
  EXPECT_EQ(write_body(RegisterRequest{"steve", "pw", "PK=", "fp"}),
            R"({"username":"steve","password":"pw","pubkey_b64":"PK=","fingerprint_hash":"fp"})");
  EXPECT_EQ(
      write_body(ClaimRequest{"steve", "tmp", "PK=", "fp", ""}),
      R"({"username":"steve","temp_password":"tmp","pubkey_b64":"PK=","fingerprint_hash":"fp","device_label":""})");
  EXPECT_EQ(write_body(ChallengeRequest{"steve"}), R"({"username":"steve"})");
  EXPECT_EQ(write_body(LoginRequest{"steve", "n+/=", "sig"}),
            R"({"username":"steve","nonce_b64":"n+/=","sig_b64":"sig"})");
  // The device label is always there, empty.
  EXPECT_EQ(write_body(TgAuthStartRequest{"PK=", "fp", ""}),
            R"({"pubkey_b64":"PK=","fingerprint_hash":"fp","device_label":""})");
  // The record has no fields of its own yet always writes a fixed nonce; 31 is the exact length of
  // that compact object.
  const std::string issue = write_body(IssueTempPasswordRequest{});
  EXPECT_EQ(issue, R"({"nonce":"issue-temp-password"})");
  EXPECT_EQ(issue.size(), 31u);
}

TEST(RequestBodies, EscapeOnlyWhatJsonRequires) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"a\"b", R"({"username":"a\"b"})"},
      {"a\\b", R"({"username":"a\\b"})"},
      {"\b\t\n\f\r", R"({"username":"\b\t\n\f\r"})"},
      {std::string("\x01\x1f", 2), R"({"username":"\u0001\u001f"})"},
      {std::string(1, '\0'), R"({"username":"\u0000"})"},
      {"\x7f", "{\"username\":\"\x7f\"}"},
      {"Стив", "{\"username\":\"Стив\"}"},
      {"a/b", R"({"username":"a/b"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_body(ChallengeRequest{c.name}), c.expected);
}

// Returns the error text of a failed read, or a marker when the body was read.
template <class Rec>
std::string reply_error(std::string_view body) {
  auto r = read_reply<Rec>(body);
  return r ? std::string("(read)") : r.error().display();
}

TEST(Replies, ReadByTheRecordRules) {
  // Unknown keys, even ones holding nested values, are skipped, and keys may come in any order;
  // page_json writes them back in the record's own order.
  auto reg = read_reply<RegisterResponse>(R"({"server":"s","extra":{"x":[1,2]},"uuid":"u","username":"Steve"})");
  ASSERT_TRUE(reg.ok()) << reg.error().display();
  EXPECT_EQ(reg->username, "Steve");
  EXPECT_EQ(page_json(*reg), R"({"username":"Steve","uuid":"u","server":"s"})");

  // The array form fills the fields by position.
  auto as_array = read_reply<LoginResponse>(R"(["tk", 300])");
  ASSERT_TRUE(as_array.ok()) << as_array.error().display();
  EXPECT_EQ(page_json(*as_array), R"({"ticket":"tk","expires_in":300})");

  // The largest u64 value survives both the read and the write back.
  auto skin = read_reply<UploadSkinResponse>(
      R"({"username":"a","sha256":"h","model":"slim","size_bytes":18446744073709551615})");
  ASSERT_TRUE(skin.ok()) << skin.error().display();
  EXPECT_EQ(skin->size_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(page_json(*skin), R"({"username":"a","sha256":"h","model":"slim","size_bytes":18446744073709551615})");

  // An unknown key set to null is dropped too.
  auto otp = read_reply<IssueTempPasswordResponse>(
      R"({"username":"a","temp_password":"123-456","expires_at":1700000000,"note":null})");
  ASSERT_TRUE(otp.ok()) << otp.error().display();
  EXPECT_EQ(page_json(*otp), R"({"username":"a","temp_password":"123-456","expires_at":1700000000})");
}

TEST(Replies, BanRecordReasonIsOptional) {
  // A missing reason and an explicit null both read as no reason.
  for (const char* body : {R"({"error":"banned","challenge":"обойти защиту"})",
                           R"({"error":"banned","reason":null,"challenge":"обойти защиту"})"}) {
    auto r = read_reply<FingerprintBannedError>(body);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_FALSE(r->reason.has_value());
    EXPECT_EQ(r->challenge, "обойти защиту");
  }
  auto with_reason = read_reply<FingerprintBannedError>(R"({"error":"e","reason":"cheats","challenge":"c"})");
  ASSERT_TRUE(with_reason.ok());
  EXPECT_EQ(with_reason->reason, "cheats");
  // An optional key is still refused when it appears twice; column 34 is the end of the second
  // reason key.
  EXPECT_EQ(reply_error<FingerprintBannedError>(R"({"error":"e","reason":"a","reason":"b","challenge":"c"})"),
            "duplicate field `reason` at line 1 column 34");
}

TEST(Replies, RefusalsNameTheProblemAndPosition) {
  // A missing field is reported at the end of the object, which here is column 13.
  EXPECT_EQ(reply_error<FingerprintBannedError>(R"({"error":"e"})"), "missing field `challenge` at line 1 column 13");
  // -1 is an integer but out of range for u64, so the wording is invalid value rather than invalid
  // type.
  EXPECT_EQ(reply_error<UploadSkinResponse>(R"({"username":"a","sha256":"h","model":"m","size_bytes":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 56");
  EXPECT_EQ(reply_error<LoginResponse>(R"({"ticket":"t","expires_in":300.0})"),
            "invalid type: floating point `300.0`, expected i64 at line 1 column 32");
  EXPECT_EQ(reply_error<ChallengeResponse>(R"({"nonce_b64":"n","expires_at":"1"})"),
            "invalid type: string \"1\", expected i64 at line 1 column 33");
  // Empty input ends at column 0; the bare 42 below is reported at column 2, after its last digit.
  EXPECT_EQ(reply_error<ChallengeResponse>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(reply_error<ChallengeResponse>("42"),
            "invalid type: integer `42`, expected struct ChallengeResponse at line 1 column 2");
  // Anything other than white space after the value is refused, and column 34 is the x.
  EXPECT_EQ(reply_error<ChallengeResponse>(R"({"nonce_b64":"n","expires_at":1} x)"),
            "trailing characters at line 1 column 34");
}

TEST(Replies, AnyJsonValueIsPassedOnAsSent) {
  // White space around the value is trimmed, while the whitespace inside it is kept byte for byte.
  auto v = read_any_json("  {\"status\": \"pending\",\n \"detail\": [1, 2]} \n");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "{\"status\": \"pending\",\n \"detail\": [1, 2]}");
  EXPECT_FALSE(read_any_json("").ok());
  // Two values, empty input and a leading byte-order mark are all refused.
  EXPECT_FALSE(read_any_json("{} {}").ok());
  EXPECT_FALSE(read_any_json("\xEF\xBB\xBF{}").ok());
}

}  // namespace
}  // namespace zorvanel::api_client

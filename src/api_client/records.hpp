// The JSON records exchanged with the game server's account API.
// Request bodies are compact JSON, keys in the order given, every value a string; their
// exact bytes are what the signatures cover. Replies are read by the strict record rules
// (keys exact, unknown keys skipped, duplicates and missing keys refused, the array form
// accepted). Four replies are handed on to the page, compact, with their own keys only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "result/result.hpp"

namespace zorvanel::api_client {

// ---- Request bodies ---------------------------------------------------------------------

struct RegisterRequest {
  std::string username, password, pubkey_b64, fingerprint_hash;
};
struct ClaimRequest {
  std::string username, temp_password, pubkey_b64, fingerprint_hash, device_label;
};
struct ChallengeRequest {
  std::string username;
};
struct LoginRequest {
  std::string username, nonce_b64, sig_b64;
};
struct TgAuthStartRequest {
  std::string pubkey_b64, fingerprint_hash;
  std::string device_label;  // always sent, empty
};
struct IssueTempPasswordRequest {
  std::string nonce = "issue-temp-password";
};

std::string write_body(const RegisterRequest& r);
std::string write_body(const ClaimRequest& r);
std::string write_body(const ChallengeRequest& r);
std::string write_body(const LoginRequest& r);
std::string write_body(const TgAuthStartRequest& r);
std::string write_body(const IssueTempPasswordRequest& r);

// ---- Replies ----------------------------------------------------------------------------

struct RegisterResponse {
  std::string username, uuid, server;
};
struct ChallengeResponse {
  std::string nonce_b64;
  std::int64_t expires_at = 0;
};
struct LoginResponse {
  std::string ticket;
  std::int64_t expires_in = 0;
};
struct IssueTempPasswordResponse {
  std::string username, temp_password;
  std::int64_t expires_at = 0;
};
struct TgAuthStartResponse {
  std::string url, token;
};
struct UploadSkinResponse {
  std::string username, sha256, model;
  std::uint64_t size_bytes = 0;
};
struct FingerprintBannedError {
  std::string error;
  std::optional<std::string> reason;  // absent or null: absent
  std::string challenge;
};

// The field table of each reply record ("struct RegisterResponse", ...).
template <class Rec>
struct ReplySpec;
#define ZORVANEL_REPLY_SPEC(Rec)               \
  template <>                                  \
  struct ReplySpec<Rec> {                      \
    static const json::RecordSpec<Rec>& get(); \
  };
ZORVANEL_REPLY_SPEC(RegisterResponse)
ZORVANEL_REPLY_SPEC(ChallengeResponse)
ZORVANEL_REPLY_SPEC(LoginResponse)
ZORVANEL_REPLY_SPEC(IssueTempPasswordResponse)
ZORVANEL_REPLY_SPEC(TgAuthStartResponse)
ZORVANEL_REPLY_SPEC(UploadSkinResponse)
ZORVANEL_REPLY_SPEC(FingerprintBannedError)
#undef ZORVANEL_REPLY_SPEC

// Reads a whole reply body as the record; the error's text() carries the position.
template <class Rec>
Result<Rec, json::Error> read_reply(std::string_view body) {
  return json::parse_record<Rec>(body, ReplySpec<Rec>::get());
}

// Checks that the body is one JSON value (white space around it only) and gives the
// value's exact text.
Result<std::string, json::Error> read_any_json(std::string_view body);

// ---- Results to the page ----------------------------------------------------------------

std::string page_json(const RegisterResponse& r);
std::string page_json(const LoginResponse& r);
std::string page_json(const IssueTempPasswordResponse& r);
std::string page_json(const UploadSkinResponse& r);

}  // namespace zorvanel::api_client

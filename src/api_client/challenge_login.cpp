/*
 * Performs a two-request challenge login. The first signed request fetches a nonce, the device key
 * signs it, and the second signed request sends that signature and reads the join-ticket answer.
 * Any failing step returns its ApiError at once.
 */
#include "api_client/challenge_login.hpp"

#include "api_client/api_client.hpp"
#include "api_client/signatures.hpp"
#include "base/encoding.hpp"

namespace zorvanel::api_client {

Result<LoginResponse, ApiError> challenge_login(const Context& ctx, const keystore::DeviceKey& key,
                                                std::string_view username) {
  const ApiRequest challenge_req = TRY(
      user_signed_json(ctx, key, username, "/api/auth/challenge", write_body(ChallengeRequest{std::string(username)})));
  const ChallengeResponse challenge =
      TRY(read_api_reply<ChallengeResponse>(ctx, challenge_req, BanCheck::No, "challenge"));

  // The nonce text is signed exactly as received, with no decoding, and is also echoed back
  // unchanged in the login body below.
  auto signature = key.sign("login:" + challenge.nonce_b64);
  if (!signature) return fail(ApiError::crypto(std::move(signature).error()));
  LoginRequest login{std::string(username), challenge.nonce_b64, encoding::base64_encode(*signature)};
  const ApiRequest login_req = TRY(user_signed_json(ctx, key, username, "/api/auth/login", write_body(login)));
  // Neither request asks for the ban check, so a 403 from either one comes back as Server.
  return read_api_reply<LoginResponse>(ctx, login_req, BanCheck::No, "login");
}

}  // namespace zorvanel::api_client

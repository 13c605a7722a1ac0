#include "api_client/challenge_login.hpp"

#include "api_client/api_client.hpp"
#include "api_client/signatures.hpp"
#include "base/encoding.hpp"

namespace zorvanel::api_client {

Result<LoginResponse, ApiError> challenge_login(const Context& ctx, const keystore::DeviceKey& key,
                                                std::string_view username) {
  auto challenge_req = user_signed_json(ctx, key, username, "/api/auth/challenge",
                                        write_body(ChallengeRequest{std::string(username)}));
  if (!challenge_req) return fail(std::move(challenge_req).error());
  auto challenge = read_api_reply<ChallengeResponse>(ctx, *challenge_req, BanCheck::No, "challenge");
  if (!challenge) return fail(std::move(challenge).error());

  auto signature = key.sign("login:" + challenge->nonce_b64);
  if (!signature) return fail(ApiError::crypto(std::move(signature).error()));
  LoginRequest login{std::string(username), challenge->nonce_b64, encoding::base64_encode(*signature)};
  auto login_req = user_signed_json(ctx, key, username, "/api/auth/login", write_body(login));
  if (!login_req) return fail(std::move(login_req).error());
  return read_api_reply<LoginResponse>(ctx, *login_req, BanCheck::No, "login");
}

}  // namespace zorvanel::api_client

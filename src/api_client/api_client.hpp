// The calls to the game server's account API: one shared client (the context's Api role:
// user agent "ZorvanelLauncher/<version>", 15 s for a whole request) and one reply rule.
//
// The reply rule: a transport failure is `Http`; for calls that test for a ban, a 403
// whose body reads as a ban record is `FingerprintBanned`; a 2xx body is read as the
// call's record (failing as `Decode` with the call's own context, "response: {}" say);
// any other status is `Server` with the body. Bodies are read as UTF-8 with invalid
// bytes replaced before anything else is done with them.
//
// An answer is read into memory up to its request's cap (ApiRequest::reply_cap): a longer
// announced length is refused before the body is read, and reading stops at the cap,
// both as `Http` ("http: download too large: {} bytes announced (cap {} bytes) for url
// ({})", "http: download exceeded the cap of {} bytes for url ({})").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/api_error.hpp"
#include "api_client/records.hpp"
#include "core/context.hpp"
#include "base/http.hpp"
#include "result/result.hpp"
#include "keystore/device_key.hpp"

namespace zorvanel::api_client {

enum class BanCheck { No, Yes };

// What an account call's answer may bring into memory. Its records hold a few short texts
// (a challenge, a join ticket, a one-time password, a sign-in link), its error answers a
// short text, or a proxy's error page of some kilobytes.
inline constexpr std::uint64_t kReplySizeCap = 256 * 1024;

struct ApiRequest {
  std::string method = "POST";
  std::string path;                   // begins with "/api/"; the signed path
  std::string query;                  // appended to the URL as it is ("?token=..."), never signed
  std::string content_type;           // empty: no Content-Type header
  std::vector<http::Header> headers;  // the signature headers, in sending order
  std::string body;
  std::uint64_t reply_cap = kReplySizeCap;  // the most the answer's body may hold
};

// An answer as it came: its status and its body's bytes.
struct ApiAnswer {
  long status = 0;
  std::string body;
};

// A user-signed JSON request: "Content-Type" application/json, then "X-User", "X-TS" and
// "X-Sig" over the method, the path, a fresh timestamp (the context's clock) and the
// body. A signing failure is `Crypto`.
Result<ApiRequest, ApiError> user_signed_json(const Context& ctx, const keystore::DeviceKey& key,
                                              std::string_view username, std::string path, std::string body);

// A launcher-signed JSON request: "Content-Type", then "X-Launcher-TS", "X-Launcher-Sig".
ApiRequest launcher_signed_json(const Context& ctx, std::string path, std::string body);

// api_base_url + path + query.
std::string api_url(const Context& ctx, const ApiRequest& request);

// Sends the request with the shared client and reads the answer under the request's cap,
// whatever its status; a transport failure or a body over the cap is `Http`. Blocking.
Result<ApiAnswer, ApiError> send_api_request(const Context& ctx, const ApiRequest& request);

// Sends the request with the shared client and applies the reply rule up to the body:
// the 2xx body text, or the ApiError.
Result<std::string, ApiError> exchange(const Context& ctx, const ApiRequest& request, BanCheck ban);

// The reading-failure text of a call, e.g. "challenge: {}" with the reader's message.
inline std::string reading_failure(std::string_view context, const json::Error& error) {
  return std::string(context) + ": " + error.display();
}

// The whole reply rule, reading the 2xx body as `Rec`; `context` names the call in a
// reading failure ("challenge", "login", "response", "upload_skin").
template <class Rec>
Result<Rec, ApiError> read_api_reply(const Context& ctx, const ApiRequest& request, BanCheck ban,
                                     std::string_view context) {
  const std::string body = TRY(exchange(ctx, request, ban));
  auto record = read_reply<Rec>(body);
  if (!record) return fail(ApiError::decode(reading_failure(context, record.error())));
  return std::move(record).value();
}

// The same, for calls whose reply is any JSON value: its exact text.
Result<std::string, ApiError> read_api_reply_json(const Context& ctx, const ApiRequest& request, BanCheck ban,
                                                  std::string_view context);

}  // namespace zorvanel::api_client

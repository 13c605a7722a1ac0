/*
 * Builds the account API's HTTP requests, sends them, and sorts each answer into a body or an
 * ApiError. send_api_request turns an ApiRequest into a download request and returns the raw
 * status and body. exchange sits on top of it and applies the status rule. read_api_reply_json
 * adds JSON reading on top of exchange. user_signed_json and launcher_signed_json only build
 * signed POST requests, which the caller then passes to one of the senders.
 */
#include "api_client/api_client.hpp"

#include "api_client/signatures.hpp"
#include "core/http_clients.hpp"
#include "base/download.hpp"
#include "base/text.hpp"

namespace zorvanel::api_client {

// Plain concatenation with no separator added, so the path must bring its own leading slash: base
// B, path "/api/auth/login" and query "?token=t" give "B/api/auth/login?token=t".
std::string api_url(const Context& ctx, const ApiRequest& request) {
  return ctx.settings.api_base_url + request.path + request.query;
}

Result<ApiAnswer, ApiError> send_api_request(const Context& ctx, const ApiRequest& request) {
  auto client = http_client(ctx, HttpRole::Api);
  // Failing to get the shared client counts as a transport failure and becomes Http, carrying the
  // client's error text.
  if (!client) return fail(ApiError::http(client.error()));

  download::Request req;
  req.method = request.method;
  req.url = api_url(ctx, request);
  // Content-Type is pushed first so that it comes before the signature headers, which keep their
  // signing order.
  if (!request.content_type.empty()) req.headers.push_back({"Content-Type", request.content_type});
  req.headers.insert(req.headers.end(), request.headers.begin(), request.headers.end());
  req.body = request.body;
  req.sink = download::ToMemory{};
  req.checks.cap = download::SizeCap{request.reply_cap, true};
  // Error statuses are still read into memory and returned, so exchange can look at a 403 body for
  // a ban record and put any other body into Server.
  req.checks.refuse_error_status = false;

  auto response = download::fetch(*client, std::move(req));
  // Any fetch failure becomes Http with the download layer's display text, including a body over
  // reply_cap.
  if (!response) return fail(ApiError::http(response.error().display()));
  return ApiAnswer{response->head.status, std::move(response->body)};
}

Result<std::string, ApiError> exchange(const Context& ctx, const ApiRequest& request, BanCheck ban) {
  const ApiAnswer answer = TRY(send_api_request(ctx, request));
  const long status = answer.status;
  // Invalid UTF-8 is replaced before any status check, so both the ban reader and Server see the
  // same text.
  std::string body = utf8_lossy(answer.body);

  // Only a 403 on a call that asked for the check is tested. A 403 body that does not read as a
  // ban record falls through and becomes Server 403.
  if (ban == BanCheck::Yes && status == 403) {
    auto banned = read_reply<FingerprintBannedError>(body);
    if (banned) return fail(ApiError::fingerprint_banned(std::move(banned->reason), std::move(banned->challenge)));
  }
  if (status >= 200 && status <= 299) return body;
  // Any status outside 200..299, such as 404 or 500, becomes Server with the body text.
  return fail(ApiError::server(static_cast<std::uint16_t>(status), std::move(body)));
}

Result<std::string, ApiError> read_api_reply_json(const Context& ctx, const ApiRequest& request, BanCheck ban,
                                                  std::string_view context) {
  const std::string body = TRY(exchange(ctx, request, ban));
  auto value = read_any_json(body);
  // A body that is not JSON becomes Decode with the call's name in front, e.g. "response: "
  // followed by the reader's message.
  if (!value) return fail(ApiError::decode(reading_failure(context, value.error())));
  return std::move(value).value();
}

Result<ApiRequest, ApiError> user_signed_json(const Context& ctx, const keystore::DeviceKey& key,
                                              std::string_view username, std::string path, std::string body) {
  ApiRequest req;
  req.method = "POST";
  req.content_type = "application/json";
  // The signature is computed from `path` before `path` is moved into req; reordering these lines
  // would sign an empty path. The query is never part of the signature.
  auto headers =
      user_signature_headers(key, username, req.method, path, request_timestamp(ctx.clock), crypto::bytes_of(body));
  // A signing failure becomes Crypto, and no request is returned.
  if (!headers) return fail(ApiError::crypto(std::move(headers).error()));
  req.path = std::move(path);
  req.headers = std::move(headers).value();
  req.body = std::move(body);
  return req;
}

ApiRequest launcher_signed_json(const Context& ctx, std::string path, std::string body) {
  ApiRequest req;
  req.method = "POST";
  req.content_type = "application/json";
  // Signed with the settings' launcher key. This form has no failing path, so it returns the
  // request directly.
  req.headers = launcher_signature_headers(ctx.settings.launcher_hmac_key, req.method, path,
                                           request_timestamp(ctx.clock), crypto::bytes_of(body));
  req.path = std::move(path);
  req.body = std::move(body);
  return req;
}

}  // namespace zorvanel::api_client

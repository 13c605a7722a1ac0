/*
 * Builds signed chat requests and runs them over the context's HTTP clients, keeping each answer's
 * status and text even when the server reports an error. chat_http_client and chat_stream_client
 * pick the client for a role, signed_chat_request adds the signature headers, and exchange streams
 * the answer into memory under a size cap.
 */
#include "chat/detail/chat_http.hpp"

#include <optional>

#include "api_client/signatures.hpp"
#include "core/http_clients.hpp"
#include "base/crypto.hpp"
#include "base/download.hpp"
#include "base/http_url.hpp"
#include "base/text.hpp"

namespace zorvanel::chat {

namespace {

// A failed client lookup becomes an Http ChatError carrying the lookup's text.
Result<http::Client, ChatError> role_client(const Context& ctx, HttpRole role) {
  auto client = http_client(ctx, role);
  if (!client) return fail(ChatError::http(client.error()));
  return std::move(client).value();
}

}  // namespace

Result<http::Client, ChatError> chat_http_client(const Context& ctx) { return role_client(ctx, HttpRole::Chat); }

Result<http::Client, ChatError> chat_stream_client(const Context& ctx) {
  return role_client(ctx, HttpRole::ChatStream);
}

Result<http::Request, ChatError> signed_chat_request(std::string_view api_base_url, const ChatAuth& auth,
                                                     std::uint64_t timestamp, std::string_view method,
                                                     std::string_view path, std::string body) {
  // The signature covers method, path, timestamp and the body's bytes, so the body is moved into
  // the request unchanged after signing.
  auto signature =
      api_client::user_signature_headers(auth.key, auth.username, method, path, timestamp, crypto::bytes_of(body));
  if (!signature) return fail(ChatError::crypto(signature.error()));

  http::Request request;
  request.method = std::string(method);
  request.url = std::string(api_base_url) + std::string(path);
  // Only POST requests get a JSON content type; other methods are sent with the signature headers
  // alone.
  if (method == "POST") request.headers.push_back({"Content-Type", "application/json"});
  for (auto& header : *signature) request.headers.push_back(std::move(header));
  request.body = std::move(body);
  return request;
}

Result<ChatAnswer, std::string> exchange(const http::Client& client, const http::Request& request) {
  download::Validators checks;
  checks.cap = download::SizeCap{kAnswerCap, true};
  checks.refuse_error_status = false;  // error answers carry the server's text
  download::Receiver receiver(download::ToMemory{}, std::move(checks));
  std::optional<long> status;
  std::optional<download::DownloadFailure> refused;
  http::StreamHandlers handlers;
  // The status is recorded before the receiver may refuse the head, so it is known even when the
  // body later fails; returning false stops the transfer.
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    refused = receiver.start(head);
    return !refused;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    refused = receiver.add(chunk);
    return !refused;
  };
  auto head = client.stream(request, handlers);
  // A refusal from the receiver (such as the size cap) is checked first, because stopping the
  // transfer also makes the client report an error; the message names the URL in its display form.
  if (refused) {
    refused->text = http::display_url(request.url);
    return fail(receiver.abandon(std::move(*refused)).display());
  }
  if (!head) {
    if (!status || head.error().phase != http::Phase::Body) return fail(head.error().display());
    // The head came, the body broke off: an unreadable body counts as empty.
    return ChatAnswer{*status, ""};
  }
  auto done = receiver.finish();
  // A body the receiver cannot finish still yields the status, with empty text.
  if (!done) return ChatAnswer{*status, ""};
  return ChatAnswer{*status, utf8_lossy(done->body)};
}

}  // namespace zorvanel::chat

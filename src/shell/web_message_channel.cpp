/*
 * Reads the numbered calls a page posts, builds the numbered answers, and holds the page script
 * that makes those calls. The script numbers calls from 1 and keeps each resolver until an answer
 * with that number arrives.
 */
#include "shell/web_message_channel.hpp"

#include <utility>

#include "base/json_record.hpp"

namespace zorvanel::shell {

namespace {
// The largest whole number a JavaScript number holds exactly; a larger id could not be matched on
// the page.
constexpr std::uint64_t kLargestExactNumber = (std::uint64_t{1} << 53) - 1;
}

std::optional<ChannelMessage> read_channel_message(std::string_view text) {
  json::Reader r(text);
  if (!r.begin_object()) return std::nullopt;
  ChannelMessage message;
  bool has_id = false, has_call = false;
  std::string key;
  for (;;) {
    bool has = false;
    if (!r.next_key(has, key)) return std::nullopt;
    if (!has) break;
    if (key == "id") {
      // std::exchange makes a second "id" key fail; the value must be a JSON number.
      if (std::exchange(has_id, true) || r.peek() != json::Reader::Kind::Number || !r.read_u64(message.id))
        return std::nullopt;
    } else if (key == "call") {
      if (std::exchange(has_call, true) || r.peek() != json::Reader::Kind::String || !r.read_string(message.call))
        return std::nullopt;
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  // Id 0 is refused, as the page numbers from 1.
  if (!r.finish() || !has_id || !has_call || message.id == 0 || message.id > kLargestExactNumber) return std::nullopt;
  return message;
}

// The envelope goes in verbatim, so it must already be one JSON value.
std::string channel_reply(std::uint64_t id, std::string_view envelope) {
  return "{\"id\":" + std::to_string(id) + ",\"envelope\":" + std::string(envelope) + "}";
}

// An answer whose id is not pending is dropped; the page gets the envelope back as JSON text.
const std::string_view kWebMessageChannelScript =
    R"js(// The shell's channel over the web view's posted messages (see web_message_channel.hpp).
(() => {
  'use strict';
  if (window !== window.top || window.__ZORVANEL_CHANNEL__) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const pending = new Map();
  let next = 1;
  webview.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer.id !== 'number' || !pending.has(answer.id)) return;
    const resolve = pending.get(answer.id);
    pending.delete(answer.id);
    resolve(JSON.stringify(answer.envelope));
  });
  const post = webview.postMessage.bind(webview);
  function postMessage(text) {
    return new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      post(JSON.stringify({ id, call: String(text) }));
    });
  }
  Object.defineProperty(window, '__ZORVANEL_CHANNEL__', {
    value: Object.freeze({ postMessage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace zorvanel::shell

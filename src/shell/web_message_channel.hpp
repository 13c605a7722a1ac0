// The page channel of a web view that carries page messages as posted web messages
// (WebView2's chrome.webview) instead of messages with a reply: the page side numbers each
// call, and the host answers by posting the reply envelope back under the same number.
//
//   page -> host  a string message: {"id": N, "call": "<the bridge's call text>"}
//   host -> page  a JSON message:   {"id": N, "envelope": <the bridge's reply envelope>}
//
// kWebMessageChannelScript is the page side: it gives the bridge's page script
// (scripts/bridge.js) window.__ZORVANEL_CHANNEL__.postMessage(text), a promise of the
// reply's text, in the top frame only. It goes into every document before the shell's own
// start-up scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvanel::shell {

struct ChannelMessage {
  std::uint64_t id = 0;  // 1 to 2^53 - 1, as a page's number can be exact
  std::string call;
};

// Reads one posted message: an object with "id" (a whole number from 1 to 2^53 - 1) and
// "call" (a string); other keys are skipped. nullopt for anything else, a repeated key
// included.
std::optional<ChannelMessage> read_channel_message(std::string_view text);

// The reply envelope the page's side of the bridge reads: {"ok":true,"value":V} or
// {"ok":false,"error":E}. A value that is not one well-formed JSON value becomes the error
// "command {command} answered malformed JSON". Every host answers a page call with one.
std::string reply_envelope(std::string_view command, bool ok, std::string_view value_json);

// The answer to message `id`. `envelope` is the bridge's reply envelope (one JSON value).
std::string channel_reply(std::uint64_t id, std::string_view envelope);

extern const std::string_view kWebMessageChannelScript;

}  // namespace zorvanel::shell

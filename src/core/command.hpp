// What a page command is on the native side: its name, its arguments (read from the
// camelCase keys of the page's argument object, in declared order, before the body
// runs), and its body, an asynchronous task that answers the result as JSON or an error
// text for the page. The table of the launcher's commands is in app/command_table.cpp; how a
// module adds its command is described in src/app/README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/context.hpp"
#include "result/result.hpp"

namespace zorvanel {

// A body's answer: the result as JSON text, or the error text the page shows.
using CommandOutcome = Result<std::string>;

// The answer of a body without a result value: JSON null.
inline CommandOutcome null_result() { return std::string("null"); }

enum class ArgKind {
  Text,         // a JSON string
  OptionalU32,  // an unsigned 32-bit integer or null; an absent key counts as null
  Bytes,        // a JSON array of integers 0 to 255
  Json,         // any JSON value, kept as its text (e.g. a record the body reads itself)
};

struct ArgSpec {
  std::string_view key;  // camelCase, as the page sends it
  ArgKind kind = ArgKind::Text;
  // Json only: checks the value before the body runs (e.g. reads it as a record) and
  // answers the reader's reason when it does not fit, an empty text when it does.
  std::string (*check)(std::string_view json_value) = nullptr;
};

// The arguments of one call, already read and typed; asking for a key the command does
// not declare, or with another kind, is a program fault (it throws std::logic_error).
class CommandArgs {
 public:
  using Value = std::variant<std::string, std::optional<std::uint32_t>, std::vector<std::uint8_t>>;

  const std::string& text(std::string_view key) const;
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  const std::vector<std::uint8_t>& bytes(std::string_view key) const;
  const std::string& json(std::string_view key) const;  // the value's exact JSON text

  void add(std::string_view key, ArgKind kind, Value value);

 private:
  struct Entry {
    std::string key;
    ArgKind kind;
    Value value;
  };
  const Entry& find(std::string_view key, ArgKind kind) const;
  std::vector<Entry> entries_;
};

// One running command, handed to its body.
struct CommandCall {
  Context& ctx;         // build settings, shell (events, windows, URL opening), run time
  std::string command;  // the command's name
  std::string window;   // label of the calling window
  CommandArgs args;
};

using CommandBody = std::function<asio::awaitable<CommandOutcome>(CommandCall&)>;

// Whether the chat window may call a command. That window shows what other players write,
// so its page may call only what the chat page needs; every other window may call every
// command.
enum class ChatWindow { Refused, MayCall };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // in the order they are read
  CommandBody body;
  ChatWindow chat_window = ChatWindow::Refused;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Reads the declared arguments from the call's argument object, one by one in order;
// the first that fails gives the invalid-args text.
Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                      std::string_view args_json, bool bytes_payload);

}  // namespace zorvanel

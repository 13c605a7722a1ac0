/*
 * Turns the page's JSON argument object into typed CommandArgs before a command body runs.
 * read_command_args walks the declared specs in order and finds each key among the object's
 * members. It hands that value text to read_value, which parses it by kind and, for Json, also
 * runs the spec's check. The first failure becomes the invalid-args text. Bodies then fetch values
 * through the typed getters, which look up entries by both key and kind.
 */
#include "core/command.hpp"

#include <stdexcept>

#include "base/json_record.hpp"

namespace zorvanel {
namespace {

// Reads one argument's value text; false with the reader's reason on a mismatch.
bool read_value(const ArgSpec& spec, std::string_view text, CommandArgs::Value& out, std::string& reason) {
  json::Reader r(text);
  bool ok = false;
  switch (spec.kind) {
    case ArgKind::Text: {
      std::string s;
      ok = r.read_string(s) && r.finish();
      out = std::move(s);
      break;
    }
    case ArgKind::OptionalU32: {
      std::optional<std::uint32_t> v;
      // A null takes the empty optional; any other value must be an unsigned 32-bit number with
      // nothing after it.
      if (r.take_null()) {
        ok = r.finish();
      } else {
        std::uint32_t n = 0;
        ok = r.read_u32(n) && r.finish();
        v = n;
      }
      out = v;
      break;
    }
    case ArgKind::Bytes: {
      std::vector<std::uint8_t> bytes;
      ok = r.read_list(bytes, [](json::Reader& rr, std::uint8_t& b) { return rr.read_u8(b); }) && r.finish();
      out = std::move(bytes);
      break;
    }
    case ArgKind::Json: {
      std::string raw;
      ok = r.read_raw(raw) && r.finish();
      if (ok && spec.check != nullptr) {
        reason = spec.check(raw);
        // A check's non-empty reason replaces the reader's message, and the function returns at
        // once, leaving out unset.
        if (!reason.empty()) return false;
      }
      out = std::move(raw);
      break;
    }
  }
  if (!ok) reason = r.error().message;
  return ok;
}

}  // namespace

const CommandArgs::Entry& CommandArgs::find(std::string_view key, ArgKind kind) const {
  // This is a linear scan in which the kind must match too. So asking json() for a key declared as
  // Text throws, even though both kinds hold a std::string.
  for (const Entry& e : entries_)
    if (e.key == key && e.kind == kind) return e;
  throw std::logic_error("command argument not declared: " + std::string(key));
}

const std::string& CommandArgs::text(std::string_view key) const {
  return std::get<std::string>(find(key, ArgKind::Text).value);
}

std::optional<std::uint32_t> CommandArgs::optional_u32(std::string_view key) const {
  return std::get<std::optional<std::uint32_t>>(find(key, ArgKind::OptionalU32).value);
}

const std::vector<std::uint8_t>& CommandArgs::bytes(std::string_view key) const {
  return std::get<std::vector<std::uint8_t>>(find(key, ArgKind::Bytes).value);
}

const std::string& CommandArgs::json(std::string_view key) const {
  return std::get<std::string>(find(key, ArgKind::Json).value);
}

void CommandArgs::add(std::string_view key, ArgKind kind, Value value) {
  entries_.push_back(Entry{std::string(key), kind, std::move(value)});
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string t = "invalid args `";
  t += key;
  t += "` for command `";
  t += command;
  t += "`: ";
  t += reason;
  return t;
}

Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                      std::string_view args_json, bool bytes_payload) {
  CommandArgs args;
  // With no declared arguments nothing is read, so a bytes payload or a malformed object is
  // accepted here.
  if (specs.empty()) return args;
  if (bytes_payload) {
    const std::string_view key = specs.front().key;
    return fail(invalid_args_text(key, command,
                                  "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                      " but the IPC call used a bytes payload"));
  }
  auto members = json::object_members(args_json);
  // A body that is not a JSON object is reported against the first declared key.
  if (!members) return fail(invalid_args_text(specs.front().key, command, members.error().message));
  for (const ArgSpec& spec : specs) {
    const std::string* value_text = nullptr;
    for (const auto& [k, v] : *members) {
      // On a repeated key, the first member wins.
      if (k == spec.key) {
        value_text = &v;
        break;
      }
    }
    if (value_text == nullptr) {
      // Only OptionalU32 may be absent. It is stored as an empty optional, so its getter finds an
      // entry and does not throw.
      if (spec.kind == ArgKind::OptionalU32) {
        args.add(spec.key, spec.kind, std::optional<std::uint32_t>());
        continue;
      }
      return fail(invalid_args_text(
          spec.key, command, "command " + std::string(command) + " missing required key " + std::string(spec.key)));
    }
    CommandArgs::Value value;
    std::string reason;
    if (!read_value(spec, *value_text, value, reason)) return fail(invalid_args_text(spec.key, command, reason));
    args.add(spec.key, spec.kind, std::move(value));
  }
  return args;
}

}  // namespace zorvanel

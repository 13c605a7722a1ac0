/*
 * Converts Channel to and from its text forms. The strict JSON reading is driven by one name
 * table, the page text gets a lenient reading, and fixed switches give the written and logged
 * names.
 */
#include "core/channel.hpp"

#include <array>
#include <string>
#include <utility>

#include "base/text.hpp"

namespace zorvanel {
namespace {

// This is the name table the JSON reader matches against. The JSON writer uses channel_as_str
// instead, so both must keep the same words.
constexpr std::array<std::pair<std::string_view, Channel>, 3> kVariants{{
    {"stable", Channel::Stable},
    {"beta", Channel::Beta},
    {"dev", Channel::Dev},
}};
constexpr json::EnumSpec<Channel> kChannelSpec{kVariants};

}  // namespace

std::string_view channel_as_str(Channel channel) {
  switch (channel) {
    case Channel::Beta: return "beta";
    case Channel::Dev: return "dev";
    case Channel::Stable: break;
  }
  // Stable breaks out of the switch, so a value outside the three enumerators also prints as
  // "stable".
  return "stable";
}

std::string_view channel_debug_name(Channel channel) {
  switch (channel) {
    case Channel::Beta: return "Beta";
    case Channel::Dev: return "Dev";
    case Channel::Stable: break;
  }
  return "Stable";
}

Channel parse_channel(std::string_view text) {
  const std::string word = ascii_lowercase(trim_white_space(text));
  if (word == "dev") return Channel::Dev;
  if (word == "beta") return Channel::Beta;
  return Channel::Stable;
}

bool read_channel(json::Reader& reader, Channel& out) { return reader.read_enum(out, kChannelSpec); }

Result<Channel, json::Error> deserialize_channel(std::string_view json_text) {
  json::Reader reader(json_text);
  Channel channel = Channel::Stable;
  // finish rejects any text after the value, so "\"dev\" x" fails rather than reading as Dev.
  if (!read_channel(reader, channel) || !reader.finish()) return fail(reader.error());
  return channel;
}

void write_channel(json::Writer& writer, Channel channel) { writer.string(channel_as_str(channel)); }

}  // namespace zorvanel

// The release channel: which modpack line the player follows. Each channel has its own
// game folder, its own signed manifest and its own bookmark store on the game server.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json_record.hpp"
#include "result/result.hpp"

namespace zorvanel {

// Value order is fixed: tables indexed by the channel are laid out stable, beta, dev.
enum class Channel : std::uint8_t { Stable = 0, Beta = 1, Dev = 2 };

// "stable", "beta" or "dev": the form used in files, command results and messages.
std::string_view channel_as_str(Channel channel);

// "Stable", "Beta" or "Dev": the form used where a record holding a channel is logged.
std::string_view channel_debug_name(Channel channel);

// The lenient reading of text from the pages: Unicode white space trimmed, ASCII letters
// lower-cased, then "dev" or "beta"; anything else (the empty text included) is stable.
Channel parse_channel(std::string_view text);

// The strict JSON reading: the string "stable", "beta" or "dev" exactly, or an object
// whose one member is such a key with the value null. Anything else fails the reading.
bool read_channel(json::Reader& reader, Channel& out);
Result<Channel, json::Error> deserialize_channel(std::string_view json_text);

// Writes the channel as a JSON string of its text form.
void write_channel(json::Writer& writer, Channel channel);

}  // namespace zorvanel

// The ticket file "zorv-ticket.txt" in the game folder: the current join ticket, with
// no line end and nothing else. The command line names it to the game, which reads it
// whenever it (re)connects; the ticket refresh keeps it current. The ticket is a secret:
// it is written here and on the game's command line, never to the log.
#pragma once

#include <filesystem>
#include <string_view>

#include "result/result.hpp"

namespace zorvanel::launch {

inline constexpr std::string_view kTicketFileName = "zorv-ticket.txt";

// game_dir joined with the ticket file's name.
std::filesystem::path ticket_file_path(const std::filesystem::path& game_dir);

// Replaces the ticket file's content with the ticket, atomically, so that the game never
// reads a half-written ticket. The error is the file system's text.
Status write_ticket_file(const std::filesystem::path& file, std::string_view ticket);

}  // namespace zorvanel::launch

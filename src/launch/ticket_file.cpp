/*
 * Names the join ticket file inside the game folder and writes a ticket to it through
 * fs::write_file_atomic.
 */
#include "launch/detail/ticket_file.hpp"

#include "base/fs.hpp"

namespace zorvanel::launch {

std::filesystem::path ticket_file_path(const std::filesystem::path& game_dir) { return game_dir / kTicketFileName; }

Status write_ticket_file(const std::filesystem::path& file, std::string_view ticket) {
  return fs::write_file_atomic(file, ticket);
}

}  // namespace zorvanel::launch

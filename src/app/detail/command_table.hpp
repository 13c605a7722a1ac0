// The launcher's page commands: names, arguments, bodies and the window rule (see
// src/app/README.md for adding one).
#pragma once

#include <span>
#include <string_view>

#include "core/command.hpp"

namespace zorvanel {

std::span<const CommandSpec> command_table();

// The entry of exactly this name (byte for byte, case-sensitive), or nullptr.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

}  // namespace zorvanel

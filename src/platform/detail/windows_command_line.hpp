// How an argument vector becomes one Windows command line: plain text work, kept apart
// from the process creation so that every build checks it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvanel::platform {

// One argument quoted so that the Windows C runtime (CommandLineToArgvW) reads it back
// unchanged: left alone when it holds no blank, tab, line break or double quote;
// otherwise in double quotes, with the backslashes before a quote doubled.
std::string quote_windows_argument(std::string_view arg);

// The whole command line: the program in double quotes (a program path holds no quote),
// then each argument quoted as above, separated by single blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace zorvanel::platform

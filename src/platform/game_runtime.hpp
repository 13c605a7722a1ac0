// The system-dependent rules of the game's runtime: the name of the Java executable, how
// the PATH variable and the class path list folders, where installed Java runtimes live,
// and the system name the vendor's version files use in their rules. Each system's form
// is a pure function here so that every build checks both; game_runtime_form(),
// split_search_path() and java_install_folders() answer for the system this build runs on.
//
//                        Windows                                Linux
//   java executable      "java.exe"                             "java"
//   list separator       ";" (quoted parts allowed in PATH)     ":"
//   version-rule os      "windows"                              "linux"
//   installed runtimes   %ProgramFiles%, %ProgramFiles(x86)%,   /usr/lib/jvm
//                        %ProgramW6432% each with "Eclipse
//                        Adoptium", "Java", "Microsoft",
//                        "Zulu", "Semeru"
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvanel::platform {

enum class GameSystem { Windows, Linux };

struct GameRuntimeForm {
  GameSystem system;
  std::string_view os_name;          // the "os"."name" that version-file rules select
  std::string_view java_executable;  // file name of the Java launcher in a runtime's "bin"
  char list_separator;               // between the folders of PATH and of a class path
};

GameRuntimeForm windows_game_runtime_form();
GameRuntimeForm linux_game_runtime_form();
// The form of the system this build runs on.
const GameRuntimeForm& game_runtime_form();

// PATH split into the folders a search for a program may look in: only the absolute
// ones. An empty entry (as a PATH ending in a separator has) or a relative one would name
// a folder of the launcher's working folder, which is the executable's own folder when
// started from Explorer (often Downloads), so a "java" planted there would be run, and
// given the join ticket as the game; such entries are left out.
// Windows: ";" separates, double quotes group (and are removed), so "C:\a;b";D:\ gives
// C:\a;b and D:\; absolute is a drive with its root ("C:\", "C:/") or a network or device
// path ("\\server\share", "\\?\C:\"), while "\dir" (the current drive's root) and "C:dir"
// (the drive's current folder) are relative. POSIX: ":" separates, nothing else is
// special; absolute is what begins with "/".
std::vector<std::string> split_windows_search_path(std::string_view value);
std::vector<std::string> split_posix_search_path(std::string_view value);
std::vector<std::string> split_search_path(std::string_view value);  // this system's rule
bool is_absolute_windows_folder(std::string_view folder);
bool is_absolute_posix_folder(std::string_view folder);

// The folders whose entries may be installed runtimes, in search order. `env` answers an
// environment variable, nothing when unset; the Windows rule joins each program-files
// folder with each vendor folder by "\".
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::vector<std::string> windows_java_install_folders(const EnvironmentLookup& env);
std::vector<std::filesystem::path> java_install_folders();  // this system's, from its environment

// An environment variable of this process, nothing when unset (an empty value counts as
// set): on Windows as UTF-8, on Linux its bytes as they are.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace zorvanel::platform

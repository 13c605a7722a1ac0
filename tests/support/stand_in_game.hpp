// The stand-in game of the Play tests (standin/zorvanel/standin/Game.java): compiled with javac and packed
// with jar on first use, then kept under the system's temporary folder by the digest of
// its source, so that all test processes of one checkout share one build.
//
// On Windows no Java runs: there the game is played by a stand-in java.exe
// (windows/stand_in_java.cpp, built beside the test executables), which the launcher
// downloads as the runtime of the manifest (PlayServers::game_manifest) and starts as it
// would Java; it looks for the game's class on its class path as Java does.
#pragma once

#include <string>
#include <string_view>

namespace zorvanel::test {

inline constexpr std::string_view kStandInMainClass = "zorvanel.standin.Game";
// The file name of the stand-in java.exe in the Windows build's test folder.
inline constexpr std::string_view kStandInJavaFile = "zorvanel_stand_in_java.exe";

// The jar's bytes; an empty text (with a test failure) when it could not be built. On
// Windows a stand-in of the jar: bytes that name the game's class as a jar's entry does.
std::string stand_in_game_jar();

// The stand-in java.exe's bytes (Windows build only); an empty text (with a test failure)
// when it is not beside the running test executable.
std::string stand_in_java_exe();

}  // namespace zorvanel::test

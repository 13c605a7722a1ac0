// The stand-in game of the Play tests (standin/zorvanel/standin/Game.java): compiled with javac and packed
// with jar on first use, then kept under the system's temporary folder by the digest of
// its source, so that all test processes of one checkout share one build.
#pragma once

#include <string>
#include <string_view>

namespace zorvanel::test {

inline constexpr std::string_view kStandInMainClass = "zorvanel.standin.Game";

// The jar's bytes; an empty text (with a test failure) when it could not be built.
std::string stand_in_game_jar();

}  // namespace zorvanel::test

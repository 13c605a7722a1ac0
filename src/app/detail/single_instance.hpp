// One launcher at a time in a session: a name of the session held for the life of the
// process. A second start that finds the name taken and the first launcher's main window
// brings that window to the front and leaves.
#pragma once

#include <string_view>

namespace zorvanel {

inline constexpr std::string_view kInstanceName = "ZorvanelLauncher-SingleInstance-v1";
// The main window's exact title, by which a second start finds it.
inline constexpr std::string_view kMainWindowTitle = "Zorvanel";

// True when this process may go on: it holds the name, or could not take it, or the
// other instance shows no main window (still starting, or only its chat window open).
// False when the other instance's main window was restored and brought to the front.
// A test build's `scope` is added to the name (the release build's is empty).
bool acquire_single_instance(std::string_view scope = {});

}  // namespace zorvanel

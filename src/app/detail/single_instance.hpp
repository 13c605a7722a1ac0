// One launcher at a time in a session: a name of the session held for the life of the
// process. A second start that finds the name taken never runs beside the first launcher
// (both would work on one data folder): it brings the first one's window to the front
// when it shows one, its main window else its chat window, and leaves.
#pragma once

#include <string_view>

namespace zorvanel {

inline constexpr std::string_view kInstanceName = "ZorvanelLauncher-SingleInstance-v1";
// The main window's exact title, by which a second start tells it from the chat window.
inline constexpr std::string_view kMainWindowTitle = "Zorvanel";

// True when this process may go on: it holds the name, or could not take it. False when
// another process holds it, whether or not one of its windows came to the front.
// A test build's `scope` is added to the name (the release build's is empty).
bool acquire_single_instance(std::string_view scope = {});

}  // namespace zorvanel

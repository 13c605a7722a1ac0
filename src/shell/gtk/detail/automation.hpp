// Whether a WebDriver may drive the windows: the GTK host's own question, asked before it
// creates any web view (a view is driven only when it is built for it).
#pragma once

namespace zorvanel::gtk {

// Whether the process's command line holds "--automation".
bool automation_requested();

}  // namespace zorvanel::gtk

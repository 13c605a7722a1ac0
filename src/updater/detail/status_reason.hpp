// The standard reason phrase of an HTTP status code ("Not Found" for 404), as the
// update check names a refused answer of the feed.
#pragma once

#include <string_view>

namespace zorvanel::updater {

// "<unknown status code>" for a code without a standard phrase.
std::string_view standard_reason_phrase(long status);

}  // namespace zorvanel::updater

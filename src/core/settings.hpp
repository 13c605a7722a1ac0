// The player's choices in "settings.json" in the data folder: the release channel, the
// launch options and the one-time migration flag. There is no copy in memory: every
// reader loads the file afresh; one it cannot use is moved aside before the defaults
// take its place. The file is always replaced whole (written under a
// temporary name and renamed over it), and every load, change and save of it holds one
// process-wide lock, so that a reader never sees a half-written file and two writers
// never lose each other's change of a field. A file the player made read-only is never
// replaced: saving it fails as writing it in place would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "base/json_record.hpp"
#include "result/result.hpp"

namespace zorvanel {

struct Context;

struct Settings {
  Channel channel = Channel::Stable;
  bool migrated_default_stable = false;
  std::string extra_jvm_args;                // free text, split at white space by the command line
  std::string wrapper_command;               // free text
  std::optional<std::uint32_t> max_heap_mb;  // absent: automatic heap
  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The file's reading: every key optional, other keys ignored, white space and key order
// free; a repeated key, a wrong type or form, or anything but white space after the
// object fails the whole reading.
Result<Settings, json::Error> parse_settings(std::string_view text);

// The pretty form, five keys in order, two-space indent, no line break at the end.
std::string settings_json(const Settings& settings);

// A set-aside file is named "settings.json" + this + the time in UTC, e.g.
// "settings.json.unreadable-20250314-101500".
inline constexpr std::string_view kUnreadableMarker = ".unreadable-";

// Told a log-panel line ("[launcher] settings.json не читается (...) — ...") when a load
// found a file it could not use.
using SettingsNotice = std::function<void(std::string line)>;
// The notice that puts the line in the log panel of `ctx`'s pages, as soon as a page
// listens (emit_log_line_when_pages_listen, core/events.hpp).
SettingsNotice settings_notice(const Context& ctx);

// Loads root/settings.json; never fails. A missing file gives the defaults. A file that
// is there but cannot be read or is invalid gives the defaults too, and is first moved
// aside (see kUnreadableMarker), so that what the player wrote there is never lost; the
// warning record and `notice` say so. When it cannot be moved, nothing is written over
// it. When the migration flag is false, the channel becomes stable and the flag true, and
// the result is saved (a failed save is ignored; the next load tries again).
Settings load_settings(const std::filesystem::path& root, const SettingsNotice& notice = {});

// Replaces root/settings.json with these settings; the error is the I/O error's text
// ("Permission denied (os error 13)" for a read-only file, which stays as it is).
Status save_settings(const std::filesystem::path& root, const Settings& settings);

// Loads (with the migration), lets `change` edit, and saves, all under the lock. Answers
// the settings as saved. Fails, changing nothing, while an unreadable file cannot be
// moved aside.
Result<Settings> update_settings(const std::filesystem::path& root, const std::function<void(Settings&)>& change,
                                 const SettingsNotice& notice = {});

}  // namespace zorvanel

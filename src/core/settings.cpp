#include "core/settings.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace zorvanel {
namespace {

bool read_max_heap(json::Reader& r, Settings& s) {
  if (r.take_null()) {
    s.max_heap_mb.reset();
    return true;
  }
  std::uint32_t v = 0;
  if (!r.read_u32(v)) return false;
  s.max_heap_mb = v;
  return true;
}

const std::array<json::Field<Settings>, 5> kFields{{
    {"channel", [](json::Reader& r, Settings& s) { return read_channel(r, s.channel); },
     [](Settings& s) { s.channel = Channel::Stable; }},
    {"migrated_default_stable", [](json::Reader& r, Settings& s) { return r.read_bool(s.migrated_default_stable); },
     [](Settings& s) { s.migrated_default_stable = false; }},
    {"extra_jvm_args", [](json::Reader& r, Settings& s) { return r.read_string(s.extra_jvm_args); },
     [](Settings& s) { s.extra_jvm_args.clear(); }},
    {"wrapper_command", [](json::Reader& r, Settings& s) { return r.read_string(s.wrapper_command); },
     [](Settings& s) { s.wrapper_command.clear(); }},
    {"max_heap_mb", read_max_heap, [](Settings& s) { s.max_heap_mb.reset(); }},
}};
const json::RecordSpec<Settings> kSpec{"struct Settings", kFields};

// One lock for every load-change-save of the file in this process.
std::mutex& settings_lock() {
  static std::mutex m;
  return m;
}

std::filesystem::path file_of(const std::filesystem::path& root) { return root / kSettingsFileName; }

// Whether the player made the file read-only. The rename below would replace it all the
// same (and the administrator's account ignores permission bits), so the bits are read
// here: on Windows the read-only attribute shows as no write permission.
bool is_read_only(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  if (ec || st.type() != std::filesystem::file_type::regular) return false;
  return (st.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

Status save_locked(const std::filesystem::path& root, const Settings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(fs::error_text(ec));
  const std::filesystem::path file = file_of(root);
  if (is_read_only(file)) return fail(fs::error_text(std::make_error_code(std::errc::permission_denied)));
  return fs::write_file_atomic(file, settings_json(settings));
}

const log::Logger& settings_log() {
  static const log::Logger logger("settings");
  return logger;
}

// "settings.json.unreadable-20250314-101500" (the time in UTC), with "-2", "-3"... when a
// file of that name is already there.
std::filesystem::path set_aside_name(const std::filesystem::path& file) {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  std::array<char, 32> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "%04d%02u%02u-%02ld%02ld%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  const std::string base = std::string(kSettingsFileName) + std::string(kUnreadableMarker) + stamp.data();
  std::filesystem::path aside = file.parent_path() / path_from_text(base);
  for (int n = 2; fs::is_present(aside); ++n) {
    aside = file.parent_path() / path_from_text(base + "-" + std::to_string(n));
  }
  return aside;
}

// The settings as read, and whether the file may be written: not while a file the player
// wrote and the launcher cannot read is still in its place.
struct Loaded {
  Settings settings;
  std::optional<std::string> kept_in_place;  // why the unreadable file could not be set aside
};

// An unreadable file is moved aside under a name that says so, so that nothing written
// afterwards replaces what the player wrote there. A folder in its place is not moved, nor
// is a file the player made read-only: nothing replaces that one anyway.
void set_aside(const std::filesystem::path& file, const std::string& reason, const SettingsNotice& notice,
               Loaded& loaded) {
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular) return;
  std::filesystem::path aside;
  if (is_read_only(file)) {
    ec = std::make_error_code(std::errc::permission_denied);
  } else {
    aside = set_aside_name(file);
    std::filesystem::rename(file, aside, ec);
  }
  std::string line = "settings.json не читается (" + reason + ")";
  if (ec) {
    loaded.kept_in_place = fs::error_text(ec);
    // Every load finds such a file again: it is told once, not at every command.
    static std::set<std::string> told;  // guarded by settings_lock()
    if (!told.insert(path_to_text(file) + "\n" + reason + "\n" + *loaded.kept_in_place).second) return;
    settings_log().warn("unreadable settings file kept in place, defaults in use",
                        {{"reason", reason}, {"e", *loaded.kept_in_place}});
    line += " — пока действуют настройки по умолчанию, файл не тронут (" + *loaded.kept_in_place + ")";
  } else {
    settings_log().warn("unreadable settings file set aside, defaults in use",
                        {{"reason", reason}, {"kept", path_to_text(aside)}});
    line += " — настройки сброшены по умолчанию, прежний файл сохранён как " + path_to_text(aside.filename());
  }
  if (notice) notice(std::string(kLauncherLinePrefix) + line);
}

// Why the file cannot be used; nothing when it is missing or reads as settings.
std::optional<std::string> unusable_reason(const std::filesystem::path& file, Settings& settings) {
  auto text = fs::read_text_file(file);
  if (!text) {
    if (!fs::is_present(file)) return std::nullopt;
    return text.error();
  }
  if (!is_valid_utf8(*text)) return std::string("not valid UTF-8");
  auto parsed = parse_settings(*text);
  if (!parsed) return parsed.error().display();
  settings = std::move(*parsed);
  return std::nullopt;
}

Loaded load_locked(const std::filesystem::path& root, const SettingsNotice& notice) {
  Loaded loaded;
  const std::filesystem::path file = file_of(root);
  if (std::optional<std::string> reason = unusable_reason(file, loaded.settings)) {
    set_aside(file, *reason, notice, loaded);
  }
  Settings& settings = loaded.settings;
  if (!settings.migrated_default_stable) {
    settings.channel = Channel::Stable;
    settings.migrated_default_stable = true;
    if (!loaded.kept_in_place) (void)save_locked(root, settings);
  }
  return loaded;
}

}  // namespace

Result<Settings, json::Error> parse_settings(std::string_view text) { return json::parse_record(text, kSpec); }

std::string settings_json(const Settings& s) {
  json::Writer w(true);
  w.begin_object();
  w.key("channel");
  write_channel(w, s.channel);
  w.key("migrated_default_stable").boolean(s.migrated_default_stable);
  w.key("extra_jvm_args").string(s.extra_jvm_args);
  w.key("wrapper_command").string(s.wrapper_command);
  w.key("max_heap_mb");
  if (s.max_heap_mb) {
    w.u64(*s.max_heap_mb);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

SettingsNotice settings_notice(const Context& ctx) {
  return [&ctx](std::string line) { emit_log_line_when_pages_listen(ctx, std::move(line)); };
}

Settings load_settings(const std::filesystem::path& root, const SettingsNotice& notice) {
  std::lock_guard lock(settings_lock());
  return load_locked(root, notice).settings;
}

Status save_settings(const std::filesystem::path& root, const Settings& settings) {
  std::lock_guard lock(settings_lock());
  return save_locked(root, settings);
}

Result<Settings> update_settings(const std::filesystem::path& root, const std::function<void(Settings&)>& change,
                                 const SettingsNotice& notice) {
  std::lock_guard lock(settings_lock());
  Loaded loaded = load_locked(root, notice);
  if (loaded.kept_in_place) return fail(std::move(*loaded.kept_in_place));
  Settings settings = std::move(loaded.settings);
  change(settings);
  TRY(save_locked(root, settings));
  return settings;
}

}  // namespace zorvanel

#include "core/settings.hpp"

#include <array>
#include <mutex>
#include <system_error>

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
const json::RecordSpec<Settings> kSpec{"struct Settings", "struct Settings with 5 elements", kFields};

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

Settings load_locked(const std::filesystem::path& root) {
  Settings settings;
  auto text = fs::read_text_file(file_of(root));
  if (text && is_valid_utf8(*text)) {
    auto parsed = parse_settings(*text);
    if (parsed) settings = std::move(*parsed);
  }
  if (!settings.migrated_default_stable) {
    settings.channel = Channel::Stable;
    settings.migrated_default_stable = true;
    (void)save_locked(root, settings);
  }
  return settings;
}

}  // namespace

Result<Settings, json::Error> parse_settings(std::string_view text) {
  return json::parse_record(text, kSpec);
}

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

Settings load_settings(const std::filesystem::path& root) {
  std::lock_guard lock(settings_lock());
  return load_locked(root);
}

Status save_settings(const std::filesystem::path& root, const Settings& settings) {
  std::lock_guard lock(settings_lock());
  return save_locked(root, settings);
}

Result<Settings> update_settings(const std::filesystem::path& root,
                                 const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_lock());
  Settings settings = load_locked(root);
  change(settings);
  auto saved = save_locked(root, settings);
  if (!saved) return fail(std::move(saved).error());
  return settings;
}

}  // namespace zorvanel

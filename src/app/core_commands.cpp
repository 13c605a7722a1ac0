/*
 * Implements the core page commands in two layers. Plain functions resolve paths and settings from
 * the context and return a Result. Coroutine bodies pass that Result through answer, which passes
 * an error on unchanged and renders a value with a writer function. No body ever co_awaits, so
 * each runs to its co_return without suspending.
 */
#include "app/detail/core_commands.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "base/fs.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

namespace zorvanel {

std::string launcher_paths_json(const LauncherPaths& p) {
  json::Writer w;
  w.begin_object().key("game_dir").string(p.game_dir).key("root").string(p.root).key("channel").string(p.channel);
  w.end_object();
  return w.take();
}

std::string system_support_json(const platform::SystemSupport& s) {
  json::Writer w;
  w.begin_object().key("supported").boolean(s.supported).key("version").string(s.version).end_object();
  return w.take();
}

Result<LauncherPaths> get_paths(const Context& ctx) {
  const Paths paths = TRY(resolve_paths(ctx));
  return LauncherPaths{path_to_text(paths.game_dir), path_to_text(paths.root),
                       std::string(channel_as_str(paths.channel))};
}

Result<std::string> get_channel(const Context& ctx) {
  const Paths paths = TRY(resolve_paths(ctx));
  // The settings are loaded from disk on every call rather than taken from ctx, so the answer
  // follows the file as it now stands.
  return std::string(channel_as_str(load_settings(paths.root, settings_notice(ctx)).channel));
}

Result<std::string> set_channel(const Context& ctx, std::string_view text) {
  const Paths paths = TRY(resolve_paths(ctx));
  const Channel channel = parse_channel(text);
  // The settings are saved before the folder is created. If create_directories then fails, the
  // switch stays saved and only the folder's error is returned.
  TRY(update_settings(
      paths.root,
      [&](Settings& s) {
        s.channel = channel;
        s.migrated_default_stable = true;
      },
      settings_notice(ctx)));
  // paths was resolved before the switch, so its game_dir may still name the old channel's folder;
  // paths_for_channel gives the folder of the channel just chosen.
  const Paths now = TRY(paths_for_channel(ctx, channel));
  std::error_code ec;
  std::filesystem::create_directories(now.game_dir, ec);
  if (ec) return fail(fs::error_text(ec));
  return std::string(channel_as_str(channel));
}

Result<platform::SystemSupport> check_windows_supported() {
  auto s = platform::system_support();
  if (!s) return fail("could not read OS version");
  return std::move(*s);
}

Status open_subportal(const Context& ctx) { return ctx.shell.open_url(ctx.settings.launcher_base_url + "/"); }

// ---- Bodies -------------------------------------------------------------------------------

namespace {

// TRY hands a failed Result back as the outcome at once. Only a success reaches write, which turns
// the value into the answer's JSON text.
template <class T, class Write>
CommandOutcome answer(Result<T> r, Write write) {
  return write(TRY(std::move(r)));
}

// The channel commands answer a bare JSON string, so their text is quoted, not wrapped in an
// object.
std::string json_text(const std::string& text) { return json::quote(text); }

CommandOutcome answer_null(Status s) {
  TRY(std::move(s));
  return null_result();
}

}  // namespace

asio::awaitable<CommandOutcome> get_paths_command(CommandCall& call) {
  CommandOutcome out = answer(get_paths(call.ctx), launcher_paths_json);
  co_return out;
}

asio::awaitable<CommandOutcome> get_channel_command(CommandCall& call) {
  CommandOutcome out = answer(get_channel(call.ctx), json_text);
  co_return out;
}

asio::awaitable<CommandOutcome> set_channel_command(CommandCall& call) {
  CommandOutcome out = answer(set_channel(call.ctx, call.args.text("channel")), json_text);
  co_return out;
}

asio::awaitable<CommandOutcome> check_windows_supported_command(CommandCall&) {
  CommandOutcome out = answer(check_windows_supported(), system_support_json);
  co_return out;
}

asio::awaitable<CommandOutcome> open_subportal_command(CommandCall& call) {
  CommandOutcome out = answer_null(open_subportal(call.ctx));
  co_return out;
}

}  // namespace zorvanel

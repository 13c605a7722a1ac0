/*
 * Assembles the game's process spec from the two version files, the manifest, the session and the
 * settings file. The class path and placeholder values are computed first, because the JVM and
 * game arguments of both version files are merged and then substituted from them. The arguments
 * follow a fixed order: program or wrapper, version JVM arguments, heap, ticket properties,
 * manifest and player JVM arguments, main class, version game arguments, then the server to join.
 */
#include "launch/detail/command_line.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/text.hpp"
#include "launch/detail/heap_rule.hpp"
#include "platform/game_runtime.hpp"

namespace zorvanel::launch {

using game_files::collect_version_arguments;
using game_files::json_member;
using game_files::json_text;
namespace {

const log::Logger kLog{"launch"};

// Searching resumes after the inserted text, so a replacement that contains `from` is not scanned
// again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The loader's mainClass wins, and the vanilla file's is used only when the loader names none.
std::optional<std::string> main_class_of(const VersionDocument& loader, const VersionDocument& vanilla) {
  if (auto m = json_text(loader, "mainClass")) return m;
  return json_text(vanilla, "mainClass");
}

// The vanilla assetIndex id, or the vanilla version id when the file has none.
std::string asset_index_name(const VersionDocument& vanilla, const std::string& vanilla_id) {
  if (const nlohmann::json* index = json_member(vanilla, "assetIndex")) {
    if (auto id = json_text(*index, "id")) return *id;
  }
  return vanilla_id;
}

}  // namespace

std::string substitute_placeholders(std::string_view argument, const PlaceholderValues& v) {
  // Entries apply in order over the growing text, so a value inserted early that holds a later
  // template (a game folder containing "${classpath}", say) is expanded again.
  const std::array<std::pair<std::string_view, std::string_view>, 19> table{{
      {"${auth_player_name}", v.player_name},
      {"${auth_uuid}", v.player_uuid},
      {"${auth_access_token}", "0"},
      {"${auth_xuid}", "0"},
      {"${auth_session}", "0"},
      {"${clientid}", "zorvanel-launcher"},
      {"${user_type}", "legacy"},
      {"${user_properties}", "{}"},
      {"${version_name}", v.version_name},
      {"${version_type}", "release"},
      {"${game_directory}", v.game_directory},
      {"${assets_root}", v.assets_root},
      {"${assets_index_name}", v.assets_index_name},
      {"${natives_directory}", v.natives_directory},
      {"${classpath}", v.classpath},
      {"${library_directory}", v.library_directory},
      {"${classpath_separator}", v.classpath_separator},
      {"${launcher_name}", "Zorvanel"},
      {"${launcher_version}", v.launcher_version},
  }};
  std::string text(argument);
  for (const auto& [from, to] : table) replace_all(text, from, to);
  return text;
}

std::string offline_player_uuid(std::string_view name) {
  std::string input = "OfflinePlayer:";
  input += name;
  crypto::Bytes d = crypto::digest(crypto::DigestKind::Md5, input);
  // Keeps the low nibble and sets the version nibble to 3: 0xA7 becomes 0x37.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x30);
  // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF.
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  const std::string hex = encoding::hex_encode(d);
  // The 16 digest bytes give 32 hex digits, cut 8-4-4-4-12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

void add_classpath_entry(const std::filesystem::path& library, std::set<std::string>& taken,
                         std::vector<std::filesystem::path>& class_path) {
  // Duplicates are judged by path text, so two spellings of one file both stay.
  if (taken.insert(path_to_text(library)).second) class_path.push_back(library);
}

std::vector<std::string> merge_version_arguments(std::vector<std::string> loader,
                                                 const std::vector<std::string>& vanilla) {
  // With an empty loader list the result starts as the vanilla list, duplicates included, and the
  // loop below then adds nothing.
  if (loader.empty()) loader = vanilla;
  for (const std::string& arg : vanilla) {
    // Texts are compared singly, not as option and value: loader ["--x","1"] and vanilla
    // ["--y","1"] give ["--x","1","--y"].
    if (std::find(loader.begin(), loader.end(), arg) == loader.end()) loader.push_back(arg);
  }
  return loader;
}

std::uint64_t choose_heap_mb(std::optional<std::uint32_t> fixed_heap_mb, std::uint64_t automatic) {
  // For example, 2048 is used as is, while 512 or an unset value falls back to `automatic`.
  if (fixed_heap_mb && *fixed_heap_mb >= kMinFixedHeapMb) return *fixed_heap_mb;
  return automatic;
}

namespace {

// The class path: the loader's libraries, then the vanilla ones, each path once.
std::string class_path_text(const LaunchInputs& in, const std::filesystem::path& libraries_dir,
                            const std::string& separator) {
  std::set<std::string> taken;
  std::vector<std::filesystem::path> class_path;
  // Loader libraries come first, so a path listed by both files keeps the loader's place.
  for (const auto* list : {&in.loader_libraries, &in.vanilla_libraries}) {
    // A library's path is written with "/": in the system's own separators, so that one file
    // has one text (Windows' "\\" otherwise meets the version file's "/").
    for (const LibraryEntry& lib : *list) {
      add_classpath_entry((libraries_dir / path_from_text(lib.path)).make_preferred(), taken, class_path);
    }
  }
  std::string text;
  for (const auto& p : class_path) {
    // The separator goes only between entries, never at the ends.
    if (!text.empty()) text += separator;
    text += path_to_text(p);
  }
  return text;
}

PlaceholderValues placeholder_values(const LaunchInputs& in, std::string class_path, std::string separator) {
  const std::filesystem::path& game_dir = in.paths.game_dir;
  const std::string& player = in.session.nickname;
  return PlaceholderValues{
      .player_name = player,
      .player_uuid = offline_player_uuid(player),
      .version_name = "neoforge-" + in.manifest.loader.version,
      .game_directory = path_to_text(game_dir),
      .assets_root = path_to_text(game_dir / "assets"),
      .assets_index_name = asset_index_name(in.vanilla_version, in.vanilla_id),
      .natives_directory = path_to_text(game_dir / "natives" / path_from_text(in.vanilla_id)),
      .classpath = std::move(class_path),
      .library_directory = path_to_text(game_dir / "libraries"),
      .classpath_separator = std::move(separator),
      .launcher_version = in.launcher_version,
  };
}

// The program: the Java runtime, or the wrapper command of the settings with the runtime
// as its last argument.
void set_program(platform::ProcessSpec& spec, const std::string& wrapper_command, const std::filesystem::path& java) {
  // Split at white space only: "nice -n 5" gives program "nice", then "-n", "5" and the Java path.
  const auto wrapper = split_white_space(wrapper_command);
  if (wrapper.empty()) {
    spec.program = java;
    return;
  }
  spec.program = path_from_text(wrapper.front());
  for (std::size_t i = 1; i < wrapper.size(); ++i) spec.args.emplace_back(wrapper[i]);
  spec.args.push_back(path_to_text(java));
}

// The arguments of one kind ("jvm", "game") of both version files, merged, with their
// placeholders replaced.
void add_version_arguments(std::vector<std::string>& args, const LaunchInputs& in, std::string_view kind,
                           const PlaceholderValues& values) {
  // Both lists are merged on their raw texts and substituted afterwards.
  for (const std::string& arg : merge_version_arguments(collect_version_arguments(in.loader_version, kind),
                                                        collect_version_arguments(in.vanilla_version, kind))) {
    args.push_back(substitute_placeholders(arg, values));
  }
}

// The join ticket: written to its file in the game folder (a failed write is a warning)
// and passed both as it is and as the file's path.
void add_ticket_arguments(std::vector<std::string>& args, const std::filesystem::path& game_dir,
                          const std::string& ticket) {
  const std::filesystem::path ticket_file = ticket_file_path(game_dir);
  if (auto written = write_ticket_file(ticket_file, ticket); !written) {
    kLog.warn("could not write ticket file " + path_to_text(ticket_file) + ": " + written.error());
  }
  // The ticket is passed both inline and as the file's path, even when writing the file failed.
  args.push_back("-Dzorv.ticket=" + ticket);
  args.push_back("-Dzorv.ticketFile=" + path_to_text(ticket_file));
}

}  // namespace

Result<platform::ProcessSpec> build_launch_command(const LaunchInputs& in) {
  const std::filesystem::path& game_dir = in.paths.game_dir;
  const std::optional<std::string> main_class = main_class_of(in.loader_version, in.vanilla_version);
  // Checked first, so a missing main class fails before the settings are read or the ticket file
  // is written.
  if (!main_class) return fail(std::string(kMainClassMissingText));

  // A one-character separator from the platform's game-runtime form.
  const std::string separator(1, platform::game_runtime_form().list_separator);
  const PlaceholderValues values =
      placeholder_values(in, class_path_text(in, game_dir / "libraries", separator), separator);

  // Settings are read afresh on every build, so edits apply at the next launch.
  const Settings settings = load_settings(in.paths.root);

  platform::ProcessSpec spec;
  set_program(spec, settings.wrapper_command, in.java);
  auto& args = spec.args;

  add_version_arguments(args, in, "jvm", values);

  const std::uint64_t heap = choose_heap_mb(settings.max_heap_mb, compute_heap_defaults().auto_heap_mb);
  // The same size for the initial and the maximum heap.
  args.push_back("-Xms" + std::to_string(heap) + "M");
  args.push_back("-Xmx" + std::to_string(heap) + "M");

  add_ticket_arguments(args, game_dir, in.session.session_token);

  for (const std::string& arg : in.manifest.jvm_args) args.push_back(substitute_placeholders(arg, values));
  // The player's extra JVM arguments are split at white space and substituted like the rest.
  for (std::string_view word : split_white_space(settings.extra_jvm_args)) {
    args.push_back(substitute_placeholders(word, values));
  }

  // The main class follows every JVM argument, because the arguments after it go to the game, not
  // the JVM.
  args.push_back(*main_class);

  add_version_arguments(args, in, "game", values);

  args.emplace_back("--quickPlayMultiplayer");
  // While the tunnel runs, the game joins its local port instead of the manifest's server.
  if (in.tunnel_port) {
    args.push_back("127.0.0.1:" + std::to_string(*in.tunnel_port));
  } else {
    args.push_back(in.manifest.server.host + ":" + std::to_string(in.manifest.server.port));
  }

  spec.working_dir = game_dir;
  spec.pipe_output = true;
  return spec;
}

}  // namespace zorvanel::launch

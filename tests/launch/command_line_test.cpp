// The game's command line: its order, the placeholders, the merges of the two version
// files, the class path, the heap choice, the wrapper, the ticket and the server to join.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/settings.hpp"
#include "base/fs.hpp"
#include "launch/detail/command_line.hpp"
#include "base/text.hpp"
#include "launch/detail/ticket_file.hpp"
#include "platform/game_runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel::launch {
namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;

// Fixture holding every input of build_launch_command: a temporary root with its game folder, a
// manifest naming loader 21.1.77 and the server play.example.test:25565, a session for Steve, and
// two version documents whose lists overlap on "-Dshared" and "--username", so the merge shows in
// each command.
class CommandLine : public ::testing::Test {
 protected:
  CommandLine() {
    paths.root = dir.path();
    paths.game_dir = dir / "game";
    // The ticket file lives under the game folder (the first test reads it back from there), so
    // the folder exists before any build.
    std::filesystem::create_directories(paths.game_dir);
    manifest.loader.version = "21.1.77";
    manifest.server.host = "play.example.test";
    manifest.server.port = 25565;
    session.nickname = "Steve";
    session.session_token = "secret-ticket";
    // "-Dshared" and "--username" also occur in the vanilla lists below; the merged command keeps
    // each once, at the loader's place.
    loader = Json::parse(R"({"mainClass": "loader.Main",
      "arguments": {"jvm": ["-Dloader=1", "-Dshared"], "game": ["--launchTarget", "client", "--username"]}})");
    vanilla = Json::parse(R"({"mainClass": "vanilla.Main", "assetIndex": {"id": "17"},
      "arguments": {"jvm": ["-Dshared", "-cp", "${classpath}"],
                    "game": ["--username", "${auth_player_name}", "--uuid", "${auth_uuid}"]}})");
  }

  // Starts from default settings with migrated_default_stable set, applies the test's change and
  // saves them under the root; a failed save ends only this helper, as any ASSERT inside a void
  // helper does.
  void set_settings(const std::function<void(Settings&)>& change) {
    Settings s;
    s.migrated_default_stable = true;
    change(s);
    ASSERT_TRUE(save_settings(paths.root, s).ok());
  }

  Result<platform::ProcessSpec> build(std::optional<std::uint16_t> tunnel = std::nullopt) {
    return build_launch_command(LaunchInputs{
        .paths = paths,
        .manifest = manifest,
        .session = session,
        .java = "/opt/jre/bin/java",
        .vanilla_id = "1.21.1",
        .loader_version = loader,
        .vanilla_version = vanilla,
        .vanilla_libraries = vanilla_libs,
        .loader_libraries = loader_libs,
        .tunnel_port = tunnel,
        .launcher_version = "0.2.69",
    });
  }
  std::string game() const { return paths.game_dir.string(); }
  // Relative text joined under the game folder and turned to the system's separators, so expected
  // paths compare equal to what the command holds.
  std::string game(std::string_view rel) const {
    return path_to_text((paths.game_dir / path_from_text(rel)).make_preferred());
  }
  std::string ticket_file() const { return ticket_file_path(paths.game_dir).string(); }

  test::TempDir dir{"zorvanel-command-line"};
  Paths paths;
  manifest::Manifest manifest;
  api_client::Session session;
  VersionDocument loader;
  VersionDocument vanilla;
  std::vector<LibraryEntry> vanilla_libs;
  std::vector<LibraryEntry> loader_libs;
};

// Every part of the command is checked in one list, so any change of order fails here.
TEST_F(CommandLine, TheWholeCommandInItsOrder) {
  set_settings([](Settings& s) {
    // Trimmed and split at white space: "prime-run" becomes the program and "--quiet" comes before
    // java.
    s.wrapper_command = "  prime-run   --quiet ";
    s.extra_jvm_args = "-Dfirst=1   -Dwhere=${game_directory}";
    s.max_heap_mb = 3000;
  });
  // version_name becomes "neoforge-" plus the loader version, and the access token becomes "0".
  manifest.jvm_args = {"-Dversion=${version_name}", "-Dtoken=${auth_access_token}"};
  // "shared:lib:1" is in both lists; the class path takes the loader's first, then the vanilla
  // ones not yet there: a, shared, b.
  loader_libs = {{"net.neoforged:a:1", "net/a.jar", std::nullopt, std::nullopt},
                 {"shared:lib:1", "shared/lib.jar", std::nullopt, std::nullopt}};
  vanilla_libs = {{"shared:lib:1", "shared/lib.jar", std::nullopt, std::nullopt},
                  {"com.mojang:b:1", "com/b.jar", std::nullopt, std::nullopt}};

  auto command = build();
  ASSERT_TRUE(command.ok()) << command.error();
  // The class path separator is the platform's own, so the expected text follows the system the
  // test runs on.
  const std::string sep(1, platform::game_runtime_form().list_separator);
  const std::string cp =
      game("libraries/net/a.jar") + sep + game("libraries/shared/lib.jar") + sep + game("libraries/com/b.jar");
  EXPECT_EQ(command->program, "prime-run");
  // Order: wrapper arguments, java, merged JVM arguments with the class path filled in, equal -Xms
  // and -Xmx from the setting, the ticket property and file, the manifest's JVM arguments, the
  // split extra ones, the main class, the merged game arguments, then the server to join.
  EXPECT_EQ(command->args,
            (Args{"--quiet", "/opt/jre/bin/java",
                  // loader JVM arguments, then the vanilla ones not yet there
                  "-Dloader=1", "-Dshared", "-cp", cp, "-Xms3000M", "-Xmx3000M", "-Dzorv.ticket=secret-ticket",
                  "-Dzorv.ticketFile=" + ticket_file(), "-Dversion=neoforge-21.1.77", "-Dtoken=0", "-Dfirst=1",
                  "-Dwhere=" + game(), "loader.Main", "--launchTarget", "client", "--username", "Steve", "--uuid",
                  offline_player_uuid("Steve"), "--quickPlayMultiplayer", "play.example.test:25565"}));
  EXPECT_EQ(command->working_dir, paths.game_dir);
  EXPECT_TRUE(command->pipe_output);
  EXPECT_TRUE(command->env_overrides.empty());
  // The file holds the session token as it is.
  EXPECT_EQ(fs::read_text_file(ticket_file_path(paths.game_dir)).value(), "secret-ticket");
}

TEST_F(CommandLine, WithoutAWrapperJavaIsTheProgramAndTheTunnelIsTheServer) {
  // Both an empty text and one of only white space, the ideographic space included, mean no
  // wrapper.
  for (const char* wrapper : {"", " \t \u3000"}) {
    set_settings([&](Settings& s) { s.wrapper_command = wrapper; });
    auto command = build(25599);
    ASSERT_TRUE(command.ok());
    EXPECT_EQ(command->program, "/opt/jre/bin/java");
    EXPECT_EQ(command->args.front(), "-Dloader=1");
    ASSERT_GE(command->args.size(), 2u);
    EXPECT_EQ(Args(command->args.end() - 2, command->args.end()), (Args{"--quickPlayMultiplayer", "127.0.0.1:25599"}));
  }
}

// Players' user folders carry Cyrillic names with spaces ("C:\\Users\\Пользователь Иванов"), and
// with them the roaming folder, the managed Java and every library: each reaches the command
// as its own text, in the system's separators.
TEST_F(CommandLine, AUserFolderWithACyrillicNameReachesTheCommandAsItsText) {
  // A folder name with Cyrillic letters and a space, under which the root, the game folder and
  // java all lie.
  const std::filesystem::path roaming = dir / path_from_text("Пользователь Иванов") / "AppData" / "Roaming";
  paths.root = roaming / "zorvanel";
  paths.game_dir = paths.root / "game";
  std::filesystem::create_directories(paths.game_dir);
  set_settings([](Settings&) {});
  loader_libs = {{"net:мод:1", "net/мод библиотека.jar", std::nullopt, std::nullopt}};
  vanilla_libs = {{"shared:lib:1", "shared/lib.jar", std::nullopt, std::nullopt}};
  // Java under the game folder with the platform's executable name, so the program path carries
  // the same folder name.
  const std::filesystem::path java =
      paths.game_dir / "jre" / "bin" / path_from_text(platform::game_runtime_form().java_executable);
  auto command = build_launch_command(LaunchInputs{
      .paths = paths,
      .manifest = manifest,
      .session = session,
      .java = java,
      .vanilla_id = "1.21.1",
      .loader_version = loader,
      .vanilla_version = vanilla,
      .vanilla_libraries = vanilla_libs,
      .loader_libraries = loader_libs,
      .tunnel_port = std::nullopt,
      .launcher_version = "0.2.69",
  });
  ASSERT_TRUE(command.ok()) << command.error();
  // Compared as text, so an encoding change on the way to the command would show.
  EXPECT_EQ(path_to_text(command->program), path_to_text(java));
  EXPECT_NE(path_to_text(command->program).find("Пользователь Иванов"), std::string::npos);
  ASSERT_TRUE(command->working_dir.has_value());
  EXPECT_EQ(path_to_text(*command->working_dir), path_to_text(paths.game_dir));
  const auto cp = std::find(command->args.begin(), command->args.end(), "-cp");
  ASSERT_NE(cp, command->args.end());
  ASSERT_NE(cp + 1, command->args.end());
  const std::string sep(1, platform::game_runtime_form().list_separator);
  // A library whose file name has Cyrillic letters and a space is still one class path entry.
  EXPECT_EQ(*(cp + 1), game("libraries/net/мод библиотека.jar") + sep + game("libraries/shared/lib.jar"));
  EXPECT_NE(std::find(command->args.begin(), command->args.end(),
                      "-Dzorv.ticketFile=" + path_to_text(ticket_file_path(paths.game_dir))),
            command->args.end());
}

// No setting or one below 1024 MB gives the second argument; from 1024 on the setting is used as
// it is, with no upper limit up to 20000.
TEST_F(CommandLine, TheHeapIsTheSettingFromOneGibibyteOn) {
  EXPECT_EQ(choose_heap_mb(std::nullopt, 4096), 4096u);
  EXPECT_EQ(choose_heap_mb(1023, 4096), 4096u);
  EXPECT_EQ(choose_heap_mb(1024, 4096), 1024u);
  EXPECT_EQ(choose_heap_mb(20000, 4096), 20000u);
}

TEST_F(CommandLine, VersionArgumentsMerge) {
  const struct {
    Args loader, vanilla, merged;
  } cases[] = {
      // No loader list: the vanilla list as it comes, repeats included.
      {{}, {"-a", "-b", "-a"}, {"-a", "-b", "-a"}},
      // A vanilla text that occurs twice is added once; the loader's own repeats stay.
      {{"-x", "-x"}, {"-a", "-a"}, {"-x", "-x", "-a"}},
      // A loader text that repeats a vanilla one keeps only the loader's place.
      {{"--username", "n"}, {"--version", "--username"}, {"--username", "n", "--version"}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_version_arguments(c.loader, c.vanilla), c.merged);

  // Without the loader's "arguments" and "minecraftArguments", the vanilla lists alone.
  loader = Json::parse(R"({"mainClass": "loader.Main"})");
  auto command = build();
  ASSERT_TRUE(command.ok());
  // With neither list in the loader document, the vanilla JVM list opens the command; no libraries
  // are set here, so the class path is empty text.
  EXPECT_EQ(Args(command->args.begin(), command->args.begin() + 3), (Args{"-Dshared", "-cp", ""}));
}

TEST_F(CommandLine, TheMainClassComesFromTheLoaderElseFromVanilla) {
  // Without the loader's main class, vanilla's is used.
  loader.erase("mainClass");
  auto from_vanilla = build();
  ASSERT_TRUE(from_vanilla.ok());
  EXPECT_NE(std::find(from_vanilla->args.begin(), from_vanilla->args.end(), "vanilla.Main"), from_vanilla->args.end());

  // Neither names one (a number is not a name): nothing is done at all.
  std::filesystem::remove(ticket_file_path(paths.game_dir));
  // Both files are removed so that their absence afterwards shows the failed build stopped before
  // writing either.
  std::filesystem::remove(paths.root / "settings.json");
  // A number is not taken as a class name, so neither document names one.
  vanilla["mainClass"] = 7;
  auto none = build();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "mainClass not found");
  EXPECT_FALSE(std::filesystem::exists(ticket_file_path(paths.game_dir)));
  EXPECT_FALSE(std::filesystem::exists(paths.root / "settings.json"));
}

TEST_F(CommandLine, AFailedTicketWriteStillGivesTheTicketProperties) {
  test::LogCapture logs;
  // A folder at the ticket file's path makes its write fail.
  std::filesystem::create_directories(ticket_file_path(paths.game_dir) / "in-the-way");
  auto command = build();
  ASSERT_TRUE(command.ok());
  const Args& a = command->args;
  EXPECT_NE(std::find(a.begin(), a.end(), "-Dzorv.ticket=secret-ticket"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "-Dzorv.ticketFile=" + ticket_file()), a.end());
  // One warning names the path; the build goes on and the properties still point at the file.
  auto warned = logs.starting(log::Level::Warn, "could not write ticket file " + ticket_file() + ": ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "zorvanel_launcher_lib::launch");
  // The token never reaches a log record, not even in the warning.
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("secret-ticket"), std::string::npos) << r.message;
}

TEST_F(CommandLine, PlaceholdersAreReplacedInTableOrder) {
  const PlaceholderValues v{
      .player_name = "Steve",
      .player_uuid = "uuid",
      .version_name = "neoforge-1",
      .game_directory = "/g",
      .assets_root = "/g/assets",
      .assets_index_name = "17",
      .natives_directory = "/g/natives/1.21.1",
      .classpath = "a.jar:b.jar",
      .library_directory = "/g/libraries",
      .classpath_separator = ":",
      .launcher_version = "0.2.70",
  };
  // The access token, xuid and session always become "0"; client id, user type, properties,
  // version type and launcher name are fixed texts. Each occurrence is replaced, and an unknown,
  // spaced or upper-case name stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"${auth_player_name}/${auth_uuid}", "Steve/uuid"},
      {"${auth_access_token}${auth_xuid}${auth_session}", "000"},
      {"${clientid} ${user_type} ${user_properties}", "zorvanel-launcher legacy {}"},
      {"${version_name}:${version_type}", "neoforge-1:release"},
      {"-Dd=${game_directory} ${assets_root} ${assets_index_name}", "-Dd=/g /g/assets 17"},
      {"${natives_directory}|${classpath}|${library_directory}|${classpath_separator}",
       "/g/natives/1.21.1|a.jar:b.jar|/g/libraries|:"},
      {"${launcher_name} ${launcher_version}", "Zorvanel 0.2.70"},
      {"${game_directory}${game_directory}", "/g/g"},
      {"${unknown} $ {game_directory} ${GAME_DIRECTORY}", "${unknown} $ {game_directory} ${GAME_DIRECTORY}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(substitute_placeholders(in, v), out) << in;

  // A name that is itself a later template is replaced again, as the table's order says.
  PlaceholderValues tricky = v;
  // auth_player_name is replaced before launcher_name in the table, so the inserted
  // "${launcher_name}" is replaced in turn, giving "Zorvanel".
  tricky.player_name = "${launcher_name}";
  EXPECT_EQ(substitute_placeholders("${auth_player_name}", tricky), "Zorvanel");
}

TEST_F(CommandLine, OfflinePlayerUuids) {
  EXPECT_EQ(offline_player_uuid("Player"), "a01e3843-e521-3998-958a-f459800e4d11");
  // A name outside ASCII still gives the version 3 form: 36 characters, "3" at index 14 and one of
  // 8, 9, a, b at index 19.
  const std::string u = offline_player_uuid("Стив");
  EXPECT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '3');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
}

TEST_F(CommandLine, AssetIndexNameFallsBackToTheVanillaId) {
  manifest.jvm_args = {"${assets_index_name}"};
  // An id that is a number is not taken, so "${assets_index_name}" falls back to the vanilla id
  // 1.21.1.
  vanilla["assetIndex"] = Json::parse(R"({"id": 17})");
  auto command = build();
  ASSERT_TRUE(command.ok());
  EXPECT_NE(std::find(command->args.begin(), command->args.end(), "1.21.1"), command->args.end());
}

}  // namespace
}  // namespace zorvanel::launch

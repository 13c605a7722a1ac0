/*
 * Tests the Java runtime side of game-file preparation. parse_java_major reads a major version
 * from probe output, and java_folder_matches and the platform search-path splitters decide which
 * folders are looked at. probe_java_version runs one candidate. ensure_java_runtime tries the
 * managed runtime, then JAVA_HOME, then PATH in order, then vendor install folders, and only then
 * downloads and unpacks the archive named in the manifest. The JavaRuntime fixture writes fake
 * java launchers into temporary folders, points the manifest at mirror archives, and checks the
 * returned path, logs, progress steps, request counts and what remains on disk.
 */
#include "support/windows_skips.hpp"
#include "game_files/java_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "support/game_files_fixture.hpp"
#include "base/text.hpp"
#include "support/file_util.hpp"
#include "platform/game_runtime.hpp"

namespace zorvanel::game_files {
namespace {

TEST(JavaVersion, MajorFromVersionOutput) {
  struct Case {
    const char* output;
    std::optional<std::uint32_t> major;
  };
  // A quoted word on a line before the version line is passed over, and 1.x is read as x. A
  // leading plus is allowed but a minus is not, and digits stop at a dot or underscore. A value
  // too large gives none. A pre-release such as 21-ea gives none from that line, yet a later line
  // can still answer.
  const Case cases[] = {
      {"openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime Environment", 21},
      {"java version \"1.8.0_392\"\r\nJava(TM) SE Runtime Environment", 8},
      {"Picked up JAVA_TOOL_OPTIONS: \"-Dfile.encoding=UTF8\"\nopenjdk version \"17.0.9\" 2023-10-17", 17},
      {"NOTE: \"word\" first\nopenjdk version \"21\"", 21},
      {"openjdk version \"21-ea\" 2023-09-19", std::nullopt},
      {"openjdk version \"21-ea\"\nopenjdk version \"22.0.1\"", 22},
      {"java version \"1\"\nopenjdk version \"21.0.2\"", std::nullopt},  // 1 alone ends the search
      {"java version \"1.x\"", std::nullopt},
      {"openjdk version \"+17.0.1\"", 17},
      {"openjdk version \"+\"", std::nullopt},
      {"openjdk version \"-17\"", std::nullopt},
      {"openjdk version \"99999999999.0\"", std::nullopt},
      {"openjdk version \"\"", std::nullopt},
      {"openjdk version \"21_3\"", 21},
      {"only one quote \"21.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_java_major(c.output), c.major) << c.output;
}

TEST(JavaVersion, RuntimeFolderNames) {
  struct Case {
    const char* name;
    std::uint32_t major;
    bool matches;
  };
  // The cases alone fix the rule. A bare number, JDK21 and openjdk17 do not match. A major after
  // jdk-, jdk, jre or zulu, or one standing between dashes, does match, and so does a later number
  // such as the 2 in jdk-21.0.2.
  const Case cases[] = {
      {"jdk-21.0.2+13", 21, true},
      {"JDK-21", 21, true},
      {"21", 21, false},
      {"JDK21", 21, false},
      {"jdk21", 21, true},
      {"jre21.0.1", 21, true},
      {"zulu21-ca", 21, true},
      {"jdk-21.0.2", 2, true},
      {"temurin-17-jre", 17, true},
      {"java-17-openjdk-amd64", 17, true},
      {"openjdk17", 17, false},
      {"jdk-17", 21, false},
  };
  for (const Case& c : cases) EXPECT_EQ(java_folder_matches(c.name, c.major), c.matches) << c.name << " " << c.major;
}

TEST(JavaSearchRules, BothSystemForms) {
  using platform::split_posix_search_path;
  using platform::split_windows_search_path;
  using Folders = std::vector<std::string>;
  // Only absolute folders are searched: an empty or relative entry would name the working
  // folder (or one below it), where anybody may have put a "java".
  const struct {
    const char* value;
    Folders windows;
  } windows_cases[] = {
      {R"(C:\a;;"C:\Program Files\x;y";D:\)", {"C:\\a", "C:\\Program Files\\x;y", "D:\\"}},
      {"", {}},
      {"C:\\bin;", {"C:\\bin"}},
      {";C:\\bin", {"C:\\bin"}},
      {"C:\\bin;;;", {"C:\\bin"}},
      {R"(bin;.;..\x;\root;C:rel;C:;"";C:/x;\\server\share\bin;\\?\D:\jdk\bin)",
       {"C:/x", "\\\\server\\share\\bin", "\\\\?\\D:\\jdk\\bin"}},
  };
  for (const auto& c : windows_cases) EXPECT_EQ(split_windows_search_path(c.value), c.windows) << c.value;
  const struct {
    const char* value;
    Folders posix;
  } posix_cases[] = {
      {"/usr/bin::/bin", {"/usr/bin", "/bin"}},
      {"", {}},
      {"/usr/bin:", {"/usr/bin"}},
      {":/usr/bin", {"/usr/bin"}},
      {"bin:.:..:./x:~/bin:/opt/jdk/bin", {"/opt/jdk/bin"}},
  };
  for (const auto& c : posix_cases) EXPECT_EQ(split_posix_search_path(c.value), c.posix) << c.value;
  EXPECT_EQ(platform::windows_game_runtime_form().java_executable, "java.exe");
  EXPECT_EQ(platform::windows_game_runtime_form().list_separator, ';');
  EXPECT_EQ(platform::windows_game_runtime_form().os_name, "windows");
  EXPECT_EQ(platform::linux_game_runtime_form().java_executable, "java");

  // The fake environment gives both program-files variables. The expected list shows five vendor
  // folders under each one in the same order, and that a trailing backslash on the base is not
  // doubled.
  auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ProgramFiles") return "C:\\Program Files";
    if (name == "ProgramW6432") return "D:\\Apps\\";
    return std::nullopt;
  };
  EXPECT_EQ(platform::windows_java_install_folders(env),
            (std::vector<std::string>{"C:\\Program Files\\Eclipse Adoptium", "C:\\Program Files\\Java",
                                      "C:\\Program Files\\Microsoft", "C:\\Program Files\\Zulu",
                                      "C:\\Program Files\\Semeru", "D:\\Apps\\Eclipse Adoptium", "D:\\Apps\\Java",
                                      "D:\\Apps\\Microsoft", "D:\\Apps\\Zulu", "D:\\Apps\\Semeru"}));
}

class JavaRuntime : public test::GameFilesTest {
 protected:
  // Every runtime test asks for major 21, and the error texts below name that number.
  JavaRuntime() { manifest.java.major = 21; }

  // A Java launcher answering the version probe with `version` (on Windows the stand-in
  // java.exe with its release file).
  std::filesystem::path fake_java(const std::filesystem::path& folder, std::string_view version,
                                  int version_exit_code = 0, test::AfterVersion after = test::AfterVersion::Exits) {
    // The launcher name comes from the current platform's form, so the same tests write java or
    // java.exe.
    const auto java = folder / std::string(platform::game_runtime_form().java_executable);
    test::write_fake_java(java, version, version_exit_code, after);
    return java;
  }
  void offer_archive(const std::string& url, const std::string& sha256) {
    // The same URL and digest are set for both systems, so the download path is the same whichever
    // platform runs the test.
    manifest.java.url_win = manifest.java.url_linux = url;
    manifest.java.sha256_win = manifest.java.sha256_linux = sha256;
  }
  Result<std::filesystem::path> ensure(JavaLookup lookup = {}) {
    return run(ensure_java_runtime(ctx(), paths, manifest, std::move(lookup)));
  }
  bool probe(const std::filesystem::path& java, std::uint32_t major) {
    return run(probe_java_version(ctx(), java, major));
  }

  manifest::Manifest manifest;
};

TEST_F(JavaRuntime, ProbeRunsTheFile) {
  const auto java = fake_java(dir / "a" / "bin", "21.0.2");
  EXPECT_TRUE(probe(java, 21));
  EXPECT_FALSE(probe(java, 17));
  // A folder or a missing file is refused without being treated as a runtime.
  EXPECT_FALSE(probe(dir / "a", 21));                          // a folder is no runtime
  EXPECT_FALSE(probe(dir / "missing" / java.filename(), 21));  // nothing started
  // The exit code does not count; a file that cannot be run is simply refused.
  EXPECT_TRUE(probe(fake_java(dir / "b", "17.0.9", 3), 17));
  write_file(dir / "c" / java.filename(), "not a program");
  EXPECT_FALSE(probe(dir / "c" / java.filename(), 17));
}

// A candidate that does not answer as a runtime does is killed and passed over, and the
// search goes on to the next one: one that hangs after a valid version line (the
// deadline), and ones that write more than any version answer (the output limit, well
// before the deadline).
TEST_F(JavaRuntime, ACandidateThatHangsOrWritesWithoutEndIsKilledAndPassedOver) {
  using test::AfterVersion;
  // The hanging case uses a short deadline. The output cases keep a longer one, so they are killed
  // by the output limit and not by the clock.
  const struct {
    const char* what;
    AfterVersion after;
    std::chrono::seconds deadline;
    const char* reason;
  } cases[] = {
      {"hangs after its version", AfterVersion::Hangs, std::chrono::seconds(5), "no answer in time"},
      {"writes without end", AfterVersion::WritesForever, std::chrono::seconds(15),
       "more output than a version answer"},
      {"writes more than an answer", AfterVersion::WritesTooMuch, std::chrono::seconds(15),
       "more output than a version answer"},
  };
  const auto next = fake_java(dir / "next", "21.0.2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env.context.java_probe_deadline = c.deadline;
    const auto home = dir / "home" / c.what;
    const auto bad = fake_java(home / "bin", "21.0.2", 0, c.after);
    test::LogCapture logs;
    // The lookup tries JAVA_HOME (the bad home), then PATH (the folder of the good launcher), with
    // no vendor folders. The search must step past the killed candidate and return the next one.
    auto got = ensure({path_to_text(home), path_to_text(next.parent_path()), {}});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, next);
    // Exactly one warning names the killed launcher and the reason it was given up.
    const auto gave_up = logs.starting(log::Level::Warn, "java probe gave up");
    ASSERT_EQ(gave_up.size(), 1u);
    EXPECT_EQ(gave_up[0].message,
              log::with_fields("java probe gave up", {{"java", path_to_text(bad)}, {"reason", c.reason}}));
  }
}

TEST_F(JavaRuntime, ProbeOfTheInstalledJava) {
  ZL_SKIP_ON_WINDOWS("probes Debian's OpenJDK 17, a Linux program that Windows cannot start");
  std::error_code ec;
  // canonical resolves the Debian symlinked path. The test is skipped where that runtime is
  // absent.
  const auto java = std::filesystem::canonical("/usr/lib/jvm/java-17-openjdk-amd64/bin/java", ec);
  if (ec) GTEST_SKIP() << "no OpenJDK 17 here";
  EXPECT_TRUE(probe(java, 17));
  EXPECT_FALSE(probe(java, 21));
}

TEST_F(JavaRuntime, SearchOrder) {
  const auto managed = managed_java_path(paths.game_dir);
  const auto home = fake_java(dir / "home" / "bin", "21.0.1").parent_path().parent_path();
  const auto path_a = fake_java(dir / "path-a", "17.0.9").parent_path();
  const auto path_b = fake_java(dir / "path-b", "21.0.3").parent_path();
  const auto vendor = dir / "Eclipse Adoptium";
  const auto installed = fake_java(vendor / "jdk-21.0.2+13" / "bin", "21.0.2");
  fake_java(vendor / "jdk-17.0.9" / "bin", "17.0.9");
  std::filesystem::create_directories(vendor / "jdk-21-broken");  // no java inside
  const std::string separator(1, platform::game_runtime_form().list_separator);
  // JAVA_HOME points at the home folder above bin, and PATH lists path_a before path_b with the
  // platform's separator.
  const JavaLookup everything{path_to_text(home), path_to_text(path_a) + separator + path_to_text(path_b), {vendor}};

  // A valid managed runtime wins over everything else.
  fake_java(managed.parent_path(), "21.0.2");
  test::LogCapture logs;
  // The managed runtime answers 21, so it is chosen ahead of every system candidate and logged as
  // bundled.
  EXPECT_EQ(*ensure(everything), managed);
  EXPECT_EQ(logs.containing("using bundled JRE").size(), 1u);
  EXPECT_EQ(logs.containing("java ready").size(), 1u);
  EXPECT_TRUE(logs.containing("using system JRE").empty());

  // One of another major is passed over: JAVA_HOME, then PATH in order, then the
  // runtime folders.
  fake_java(managed.parent_path(), "17.0.9");
  logs.clear();
  EXPECT_EQ(*ensure(everything), home / "bin" / managed.filename());
  EXPECT_EQ(logs.containing("using system JRE").size(), 1u);
  EXPECT_EQ(*ensure({std::nullopt, everything.path, {vendor}}), path_b / managed.filename());
  EXPECT_EQ(*ensure({std::nullopt, std::nullopt, {dir / "nowhere", vendor}}), installed);
  // Every case found a runtime, so no download progress event was sent.
  EXPECT_TRUE(shell.events_named("sync-progress").empty());

  // find_system_java returns only the folders whose launcher answers the requested major.
  EXPECT_EQ(find_system_java(21, {vendor}), (std::vector<std::filesystem::path>{installed}));
}

TEST_F(JavaRuntime, AnEntryThatCannotBeUsedIsSkippedAlone) {
  ZL_SKIP_ON_WINDOWS(test::kNeedsSymlinks);
  namespace stdfs = std::filesystem;
  const auto vendor = dir / "Zulu";
  const std::string java_name = managed_java_path(dir.path()).filename().string();
  // Entries that fail even for root, each named as a candidate.
  std::set<std::string> bad;
  // Five kinds of broken entries are made four times each. The kinds are a dangling link, a
  // self-loop, a plain file, a bin that links to itself, and a java that is a folder. The extra
  // copies make it more likely that the listing puts a bad entry before a good one.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    stdfs::create_directories(vendor);
    stdfs::create_symlink(dir / "nowhere", vendor / ("jdk-21-dangling-" + n));
    stdfs::create_symlink("jdk-21-loop-" + n, vendor / ("jdk-21-loop-" + n));
    write_file(vendor / ("jdk-21-file-" + n), "not a folder");
    stdfs::create_directories(vendor / ("jdk-21-bin-loop-" + n));
    stdfs::create_symlink("bin", vendor / ("jdk-21-bin-loop-" + n) / "bin");
    stdfs::create_directories(vendor / ("jdk-21-java-folder-" + n) / "bin" / java_name);
    for (const char* kind : {"dangling-", "loop-", "file-", "bin-loop-", "java-folder-"}) {
      bad.insert(std::string("jdk-21-") + kind + n);
    }
  }
  for (int i = 0; i < 4; ++i) fake_java(vendor / ("jdk-21.0." + std::to_string(i)) / "bin", "21.0.2");

  // The expected list follows the directory listing order, with broken entries left out, and
  // find_system_java must return the same order.
  std::vector<stdfs::path> expected;
  bool bad_before_good = false;
  for (const auto& entry : stdfs::directory_iterator(vendor)) {
    const std::string name = entry.path().filename().string();
    if (bad.count(name)) {
      bad_before_good = bad_before_good || expected.empty();
    } else {
      expected.push_back(entry.path() / "bin" / java_name);
    }
  }
  // Unless a broken entry comes first in the listing, skipping it would prove nothing about the
  // search going on past it.
  ASSERT_TRUE(bad_before_good) << "the listing gives no bad entry before a good one";
  ASSERT_EQ(expected.size(), 4u);
  // A missing folder and a plain file given as a folder are passed over as well, without failing
  // the search.
  EXPECT_EQ(find_system_java(21, {dir / "missing", vendor, vendor / "jdk-21-file-0"}), expected);
}

// A java in the launcher's working folder (the executable's folder when started from
// Explorer, often Downloads) or below it is never run through PATH, whatever shape of
// entry would name it; only absolute PATH folders are searched.
TEST_F(JavaRuntime, PathEntriesThatNameTheWorkingFolderAreNotSearched) {
  const auto cwd = dir / "cwd";
  fake_java(cwd, "21.0.2");
  fake_java(cwd / "sub", "21.0.2");
  const auto listed = fake_java(dir / "listed", "21.0.2");
  const std::string sep(1, platform::game_runtime_form().list_separator);
  const std::string absolute = path_to_text(listed.parent_path());
  std::vector<std::string> shapes = {
      sep + absolute,          // an empty entry first
      absolute + sep,          // ... last, as Windows PATHs often end
      absolute + sep + sep,    //
      "." + sep + absolute,    // the working folder by name
      "sub" + sep + absolute,  // a folder below it
      "." + std::string(1, '/') + "sub" + sep + absolute,
  };
#ifdef _WIN32
  // The current drive's root and the drive's current folder are relative there too.
  const std::string cwd_text = path_to_text(cwd);
  shapes.push_back(cwd_text.substr(2) + sep + absolute);             // \...\cwd
  shapes.push_back(cwd_text.substr(0, 2) + "sub" + sep + absolute);  // Z:sub
#endif
  // The working folder is changed so that relative PATH entries would resolve into cwd, where the
  // fake launchers sit.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape);
    auto got = ensure({std::nullopt, shape, {}});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, listed);
  }
  // With nothing else listed, none is found.
  auto alone = ensure({std::nullopt, sep + "sub" + sep + ".", {}});
  // The previous folder is restored before the final assertions, so a failure there does not leave
  // the process inside cwd.
  std::filesystem::current_path(previous);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error(), "Java 21 не найдена и нет URL для скачивания. Установи Adoptium JRE 21 вручную.");
}

TEST_F(JavaRuntime, NothingFoundAndNothingOffered) {
  auto got = ensure();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Java 21 не найдена и нет URL для скачивания. Установи Adoptium JRE 21 вручную.");
}

TEST_F(JavaRuntime, DownloadedRuntime) {
  std::string sha;
  // java_archive publishes a runtime archive and reports its SHA-256 through the pointer.
  const std::string url = mirror.java_archive("21.0.2", &sha);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is given in upper case, which shows the comparison ignores letter case.
  offer_archive(url, upper);
  auto got = ensure();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, managed_java_path(paths.game_dir));
  // The download announces a single java step at 91.3.
  EXPECT_EQ(steps(), (std::vector<test::Step>{{"java", 91.3f, "Скачиваю JRE 21 (~30 MB)…"}}));
  // The downloaded archive is kept in the cache folder after unpacking.
  EXPECT_TRUE(std::filesystem::exists(paths.cache_dir / "jre.tar.xz"));

  // Once unpacked, the next launch runs it without a request.
  const auto before = mirror.server().requests().size();
  ASSERT_TRUE(ensure().ok());
  EXPECT_EQ(mirror.server().requests().size(), before);
}

// The fixed seed makes the bytes the same on every run. Random bytes barely compress, so this file
// fills most of the archive.
std::string incompressible_runtime_file(std::size_t n) {
  std::mt19937 gen(21);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A runtime archive cut off part-way (here: truncated on the server, so that its digest
// still matches) leaves nothing that the next launch would take for an installed runtime:
// that launch downloads it again and installs the whole of it.
TEST_F(JavaRuntime, AnUnpackCutOffPartWayIsNotTakenForARuntime) {
  test::ArchiveFiles files = test::fake_runtime_files("21.0.2");
  files.emplace_back("jre/lib/modules", incompressible_runtime_file(600'000));
  files.emplace_back("jre/lib/security/cacerts", "the roots");
  const std::string whole = test::tar_xz(files);
  // The digest is taken from the cut bytes, so the download passes its check and the failure comes
  // from unpacking. Cutting at half ends inside the large file, before cacerts.
  const std::string cut = whole.substr(0, whole.size() / 2);
  mirror.server().route("GET", "/files/jre", Reply{200, {}, cut});
  offer_archive(mirror.server().url("/files/jre"), test::sha256_hex(cut));
  auto got = ensure();
  ASSERT_FALSE(got.ok());
  // Neither the runtime folder nor the staging folder survives the failed unpack.
  EXPECT_FALSE(std::filesystem::exists(paths.game_dir / "jre"));
  EXPECT_FALSE(std::filesystem::exists(paths.game_dir / std::string(kJreStagingName)));

  mirror.server().route("GET", "/files/jre", Reply{200, {}, whole});
  offer_archive(mirror.server().url("/files/jre"), test::sha256_hex(whole));
  got = ensure();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, managed_java_path(paths.game_dir));
  EXPECT_EQ(test::read_file(paths.game_dir / "jre" / "lib" / "security" / "cacerts"), "the roots");
  // Two requests in total means one download for each attempt, with nothing kept from the failed
  // one.
  EXPECT_EQ(mirror.server().requests().size(), 2u);
}

// A downloaded runtime takes the place of the one there as a whole: nothing of the old one
// mixes with it, and neither the staging folder nor the old runtime stays behind.
TEST_F(JavaRuntime, ADownloadedRuntimeReplacesTheOneThereWhole) {
  // The old runtime answers 17 and holds an extra file, so any merge of old and new would show.
  fake_java(paths.game_dir / "jre" / "bin", "17.0.9");
  write_file(paths.game_dir / "jre" / "lib" / "from-17.jar", "old");
  std::string sha;
  offer_archive(mirror.java_archive("21.0.2", &sha), sha);
  auto got = ensure();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(probe(*got, 21));
  // No lib folder remains, so the old runtime was removed and not mixed into the new one.
  EXPECT_FALSE(std::filesystem::exists(paths.game_dir / "jre" / "lib"));
  EXPECT_FALSE(std::filesystem::exists(paths.game_dir / std::string(kJreStagingName)));
  EXPECT_FALSE(std::filesystem::exists(paths.game_dir / std::string(kJreOldName)));
}

TEST_F(JavaRuntime, ArchiveMustMatchItsDigest) {
  const std::string url = mirror.java_archive("21.0.2");
  // An earlier archive in the cache must not be reused when the digest does not match.
  write_file(paths.cache_dir / "jre.tar.xz", "an earlier archive");
  // Neither an empty expected digest nor 64 zeros matches. Each failure must remove the cached
  // archive and the part file, and must unpack nothing.
  for (const std::string& expected : {std::string(), std::string(64, '0')}) {
    offer_archive(url, expected);
    auto got = ensure();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("JRE hash mismatch: expected " + expected + ", got ")) << got.error();
    EXPECT_FALSE(std::filesystem::exists(paths.cache_dir / "jre.tar.xz"));
    EXPECT_FALSE(std::filesystem::exists(paths.cache_dir / "jre.tar.part"));
    EXPECT_FALSE(std::filesystem::exists(paths.game_dir / "jre"));
  }
}

TEST_F(JavaRuntime, ArchivesThatDoNotGiveARuntime) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const std::string java = managed_java_path(paths.game_dir).string();
  const Case cases[] = {
      {"html page", "<!DOCTYPE html><html></html>", "magic=[3c, 21, 44, 4f, 43, 54]"},
      {"empty", "", "magic=[00, 00, 00, 00, 00, 00]"},
      {"no java inside", test::tar_xz({{"jre/README", "x"}}), "JRE распакована, но " + java + " не появился"},
      {"another major", test::tar_xz({{"jre/bin/java", test::fake_java_script("17.0.9")}}),
       "JRE распакована, но " + java + " не появился"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The game folder is removed so that each case starts with no runtime already there.
    std::filesystem::remove_all(paths.game_dir);
    mirror.server().route("GET", "/files/jre", Reply{200, {}, c.body});
    offer_archive(mirror.server().url("/files/jre"), test::sha256_hex(c.body));
    auto got = ensure();
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
  }
  mirror.server().route("GET", "/files/jre", Reply{200, {}, "<!DOCTYPE html>"});
  offer_archive(mirror.server().url("/files/jre"), test::sha256_hex("<!DOCTYPE html>"));
  // The error names the manifest field for the current system.
  const std::string field =
      platform::game_runtime_form().system == platform::GameSystem::Windows ? "url_win" : "url_linux";
  EXPECT_EQ(ensure().error(), "JRE archive at " + mirror.server().url("/files/jre") +
                                  " is neither xz nor gzip (magic=[3c, 21, 44, 4f, 43, 54]); check manifest " + field);
}

TEST_F(JavaRuntime, GzipArchiveAndRefusedDownload) {
  // A gzip-compressed tar is accepted as well as xz.
  const std::string archive = test::tar_gz(test::fake_runtime_files("21.0.2"));
  mirror.server().route("GET", "/files/jre.tgz", Reply{200, {}, archive});
  offer_archive(mirror.server().url("/files/jre.tgz"), test::sha256_hex(archive));
  ASSERT_TRUE(ensure().ok());

  std::filesystem::remove_all(paths.game_dir);
  mirror.server().route("GET", "/files/jre", Reply{404, {}, "gone"});
  // A 404 fails before any digest check, and its error names the status.
  offer_archive(mirror.server().url("/files/jre"), std::string(64, 'a'));
  auto got = ensure();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("404"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace zorvanel::game_files

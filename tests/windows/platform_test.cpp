// The Windows form of the platform layer, run under Wine. Where the answer depends on
// the machine, scripts/test.d/40-windows.sh hands the expected value in from the host
// (ZORVANEL_WINE_* variables); without them the tests check only the form.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/child_output.hpp"
#include "platform/processor_text.hpp"

namespace zorvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<std::string> expected(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path self() { return *executable_path(); }

using test_child::read_stderr;
using test_child::read_stdout;
using test_child::start;

ProcessSpec self_spec(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = self();
  spec.args = std::move(args);
  return spec;
}

std::string unique(const char* what) {
  return std::string("ZorvanelTest-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// ---- Data protection -----------------------------------------------------------------

TEST(DataProtection, RoundTripAndDamagedOrForeignBlobsRefused) {
  Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xC0 + i);
  auto blob = protect_data(seed);
  ASSERT_TRUE(blob);
  EXPECT_EQ(std::search(blob->begin(), blob->end(), seed.begin(), seed.end()), blob->end());
  EXPECT_EQ(unprotect_data(*blob), seed);

  EXPECT_FALSE(unprotect_data({}));
  EXPECT_FALSE(unprotect_data(std::span(*blob).first(blob->size() - 1)));
  EXPECT_FALSE(unprotect_data(std::span(*blob).first(blob->size() / 2)));
  Bytes tampered = *blob;
  tampered[tampered.size() - 40] ^= 0x01;  // inside the sealed data
  EXPECT_FALSE(unprotect_data(tampered));
  tampered = *blob;
  tampered.back() ^= 0x80;  // the seal's signature
  EXPECT_FALSE(unprotect_data(tampered));
  // A blob that this user never sealed (bytes of another machine's key store).
  Bytes foreign(blob->size());
  ASSERT_TRUE(system_random(foreign));
  EXPECT_FALSE(unprotect_data(foreign));
}

// ---- Fingerprint sources -------------------------------------------------------------

TEST(FingerprintSources, MachineGuidFromTheRegistry) {
  auto guid = machine_guid();
  ASSERT_TRUE(guid);
  EXPECT_TRUE(std::regex_match(*guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << *guid;
  EXPECT_EQ(machine_guid(), guid);
}

TEST(FingerprintSources, VolumeSerialOfC) {
  auto serial = system_volume_serial();
  ASSERT_TRUE(serial);
  if (auto want = expected("ZORVANEL_WINE_VOLUME_SERIAL")) {
    EXPECT_EQ(*serial, static_cast<std::uint32_t>(std::stoul(*want, nullptr, 16)));
  }
}

TEST(FingerprintSources, ProcessorIdentification) {
  const std::string text = processor_text(cpu_identification());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([^:]{12}:\d+:\d+:\d+)"))) << text;
  if (auto want = expected("ZORVANEL_WINE_CPU")) {
    EXPECT_EQ(text, *want);
  }
}

TEST(FingerprintSources, AdaptersWithTheirHardwareAddresses) {
  auto list = adapter_hardware_addresses();
  ASSERT_TRUE(list);
  std::set<std::string> macs;
  for (const auto& mac : *list) {
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    macs.insert(text);
  }
  EXPECT_FALSE(macs.empty());
  if (auto want = expected("ZORVANEL_WINE_MACS")) {
    std::set<std::string> host;
    std::stringstream s(*want);
    for (std::string m; std::getline(s, m, ',');) host.insert(m);
    EXPECT_EQ(macs, host);
  }
}

// ---- Single instance -----------------------------------------------------------------

TEST(SingleInstance, NamedMutexSeenAsTakenByASecondProcess) {
  const std::string name = unique("mutex");
  auto probe = [&](const std::string& n) {
    auto c = start(self_spec({"--probe-instance", n}));
    return c ? c->wait() : std::nullopt;
  };
  EXPECT_EQ(probe(name), 1);  // free: the probe takes it, and it is free again when the probe ends
  ASSERT_EQ(hold_instance_name(name), InstanceName::Acquired);
  EXPECT_EQ(probe(name), 0);
  EXPECT_EQ(hold_instance_name(name), InstanceName::AlreadyTaken);
  EXPECT_EQ(probe(unique("other")), 1);
}

TEST(SingleInstance, WindowLookupForAMissingTitle) {
  EXPECT_FALSE(bring_window_to_front(unique("no window has this title")));
}

// ---- System facts and folders ----------------------------------------------------------

TEST(SystemFacts, VersionAndSupportedRule) {
  auto s = system_support();
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::regex_match(s->version, std::regex(R"(Windows( 7| 8| 8\.1| 10| 11)? \(build \d+\))"))) << s->version;
  if (auto want = expected("ZORVANEL_WINE_VERSION")) {
    EXPECT_EQ(s->version, *want);
  }
  if (auto want = expected("ZORVANEL_WINE_SUPPORTED")) {
    EXPECT_EQ(s->supported, *want == "true");
  }
}

TEST(Folders, RoamingApplicationData) {
  auto dir = roaming_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), "Roaming");
  EXPECT_EQ(dir->parent_path().filename(), "AppData");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

// ---- Child processes -------------------------------------------------------------------

TEST(Process, CommandInterpreterWithPipedOutputAndExitCode) {
  ProcessSpec echo;
  echo.program = "cmd.exe";
  echo.args = {"/c", "echo hi"};
  auto c = start(echo);
  ASSERT_TRUE(c);
  EXPECT_EQ(read_stdout(*c), "hi\r\n");
  EXPECT_EQ(c->wait(), 0);

  ProcessSpec exit7;
  exit7.program = "cmd.exe";
  exit7.args = {"/c", "exit 7"};
  auto e = start(exit7);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->wait(), 7);
  EXPECT_EQ(e->try_wait(), ChildState::ended_with(7));
}

TEST(Process, ArgumentsSurviveTheCommandLine) {
  const std::vector<std::string> args = {"plain", "two words", "", "say \"hi\"", R"(C:\dir\)", R"(C:\with blank\)",
                                         R"(a\\"b)", "tab\there", "тест", "-Dzorv.ticket=a=b;c"};
  auto c = start(self_spec([&] {
    std::vector<std::string> v{"--echo-args"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }()));
  ASSERT_TRUE(c);
  std::string want;
  for (const auto& a : args) want += "[" + a + "]";
  EXPECT_EQ(read_stdout(*c), want);
  EXPECT_EQ(read_stderr(*c), "to stderr");
  EXPECT_EQ(c->wait(), 0);
}

TEST(Process, NoConsoleWindowWorkingFolderAndEnvironment) {
  const auto dir = std::filesystem::temp_directory_path() / unique("cwd with blank");
  std::filesystem::create_directories(dir);
  ProcessSpec spec = self_spec({"--report"});
  spec.working_dir = dir;
  spec.env_overrides = {{"zorvanel_test_value", "override"}};  // names match without regard to case
  SetEnvironmentVariableW(L"ZORVANEL_TEST_VALUE", L"ours");
  auto c = start(spec);
  ASSERT_TRUE(c);
  const std::string report = read_stdout(*c);
  EXPECT_EQ(c->wait(), 0);
  std::error_code ec;
  EXPECT_EQ(report, std::filesystem::canonical(dir, ec).string() + "\noverride\nno console window\nstdin null\n");
  std::filesystem::remove_all(dir);
}

TEST(Process, WithoutPipesTheStreamsAreTheNullDevice) {
  ProcessSpec spec = self_spec({"--check-null"});
  spec.pipe_output = false;
  auto c = start(spec);
  ASSERT_TRUE(c);
  char b[8];
  EXPECT_EQ(c->read_stdout(b, sizeof b), 0);
  EXPECT_EQ(c->wait(), 0);
}

TEST(Process, KillAndMissingProgram) {
  auto c = start(self_spec({"--sleep"}));
  ASSERT_TRUE(c);
  // Killed once it runs: Wine hands a child without a window a console host of its own
  // while the child starts, which inherits the child's output pipe; a child killed before
  // it has attached leaves that host, and so the pipe, open for good.
  std::string said;
  char b[64];
  for (std::ptrdiff_t n; said.find('\n') == std::string::npos && (n = c->read_stdout(b, sizeof b)) > 0;) {
    said.append(b, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(said, "asleep\n");
  EXPECT_EQ(c->try_wait(), ChildState::running());
  c->kill();
  EXPECT_EQ(read_stdout(*c), "");
  EXPECT_EQ(c->wait(), 1);
  // A killed child has an exit code here (TerminateProcess's 1).
  EXPECT_EQ(c->try_wait(), ChildState::ended_with(1));

  ProcessSpec missing;
  missing.program = "C:\\no\\such\\program.exe";
  auto r = start_process(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().find("(os error ") != std::string::npos) << r.error();
}

}  // namespace
}  // namespace zorvanel::platform

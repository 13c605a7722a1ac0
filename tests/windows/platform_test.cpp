// The Windows form of the platform layer, run under Wine. Where the answer depends on
// the machine, scripts/test.d/40-windows.sh hands the expected value in from the host
// (ZORVANEL_WINE_* variables); without them the tests check only the form.
#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/child_output.hpp"
#include "platform/processor_text.hpp"
#include "platform/windows/wide.hpp"
#include "support/windows/desktop.hpp"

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

// The key files players already have were sealed by CryptProtectData for the current user
// with no description, no extra entropy and flags 0: the launcher reads a blob of that
// call, and that call reads the launcher's.
TEST(DataProtection, BlobsOfThePlainCallBothWays) {
  Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(7 * i + 1);
  DATA_BLOB in{static_cast<DWORD>(seed.size()), seed.data()};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  const Bytes theirs(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  EXPECT_EQ(unprotect_data(theirs), seed);

  auto ours = protect_data(seed);
  ASSERT_TRUE(ours);
  DATA_BLOB sealed{static_cast<DWORD>(ours->size()), ours->data()};
  DATA_BLOB plain{};
  ASSERT_TRUE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &plain));
  EXPECT_EQ(Bytes(plain.pbData, plain.pbData + plain.cbData), seed);
  LocalFree(plain.pbData);
  // Nor does the launcher's blob carry a description.
  LPWSTR description = nullptr;
  ASSERT_TRUE(CryptUnprotectData(&sealed, &description, nullptr, nullptr, nullptr, 0, &plain));
  LocalFree(plain.pbData);
  EXPECT_TRUE(description == nullptr || *description == L'\0') << windows_form::narrow(description);
  LocalFree(description);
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

TEST(SingleInstance, WindowLookupWithoutAWindowOfTheClass) {
  EXPECT_FALSE(bring_window_to_front({.window_class = unique("no window has this class"), .main_title = "Zorvanel"}));
}

// Top-level windows of a class registered for the test, each shown as a launcher's window
// may be: shown, minimised, or hidden while it closes.
class WindowsOfAClass {
 public:
  explicit WindowsOfAClass(const std::string& name) : name_(windows_form::widen(name)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name_.c_str();
    RegisterClassExW(&wc);
  }
  ~WindowsOfAClass() {
    for (HWND w : made_) DestroyWindow(w);
    UnregisterClassW(name_.c_str(), GetModuleHandleW(nullptr));
  }
  WindowsOfAClass(const WindowsOfAClass&) = delete;
  WindowsOfAClass& operator=(const WindowsOfAClass&) = delete;

  HWND make(const std::string& title, int show) {
    const HWND w = CreateWindowExW(0, name_.c_str(), windows_form::widen(title).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 320,
                                   240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (w) ShowWindow(w, show);
    made_.push_back(w);
    return w;
  }

 private:
  std::wstring name_;
  std::vector<HWND> made_;
};

TEST(SingleInstanceDesktop, TheMainWindowComesForwardElseAnotherWindowOfTheClass) {
  ZL_NEEDS_DESKTOP();
  const std::string ours = unique("launcher"), theirs = unique("other program");
  const std::string main = "Zorvanel", chat = "Zorvanel — chat";
  struct Shown {
    bool ours;
    std::string title;
    int show;
  };
  struct Case {
    const char* what;
    std::vector<Shown> windows;
    int forward;  // the index of the window that comes forward, -1 for none
  };
  const Case cases[] = {
      {"only the chat window, minimised", {{true, chat, SW_SHOWMINIMIZED}}, 0},
      {"the main window and the chat", {{true, chat, SW_SHOWNORMAL}, {true, main, SW_SHOWMINIMIZED}}, 1},
      {"the main window closing, the chat open", {{true, main, SW_HIDE}, {true, chat, SW_SHOWNORMAL}}, 1},
      {"only the main window, closing", {{true, main, SW_HIDE}}, -1},
      {"another program's window of the same title", {{false, main, SW_SHOWNORMAL}}, -1},
      {"another program's window of the title and the chat",
       {{false, main, SW_SHOWNORMAL}, {true, chat, SW_SHOWMINIMIZED}},
       1},
  };
  for (const Case& c : cases) {
    WindowsOfAClass launcher(ours), other(theirs);
    std::vector<HWND> made;
    for (const Shown& w : c.windows) made.push_back((w.ours ? launcher : other).make(w.title, w.show));
    ASSERT_TRUE(std::all_of(made.begin(), made.end(), [](HWND w) { return w != nullptr; })) << c.what;
    EXPECT_EQ(bring_window_to_front({.window_class = ours, .main_title = main}), c.forward >= 0) << c.what;
    if (c.forward < 0) continue;
    const HWND forward = made[static_cast<std::size_t>(c.forward)];
    EXPECT_FALSE(IsIconic(forward)) << c.what;
    EXPECT_EQ(GetForegroundWindow(), forward) << c.what;
  }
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

// ---- Opening addresses ---------------------------------------------------------------------

// A scheme of this user's whose handler is the test executable: it writes the address it
// was given to a file and then sets an event named after that file.
class RecordingScheme {
 public:
  RecordingScheme() {
    scheme_ = "zorvanel-test-open-" + std::to_string(GetCurrentProcessId());
    record_ = std::filesystem::temp_directory_path() / windows_form::widen(scheme_ + ".txt");
    const std::wstring event = L"Local\\" + record_.filename().native();
    done_ = CreateEventW(nullptr, FALSE, FALSE, event.c_str());
    // The user's classes, which Windows shows in HKEY_CLASSES_ROOT; Wine 8 does not, and
    // there the scheme goes into HKEY_CLASSES_ROOT itself.
    write(HKEY_CURRENT_USER, L"Software\\Classes\\" + windows_form::widen(scheme_));
    HKEY seen = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, windows_form::widen(scheme_).c_str(), 0, KEY_READ, &seen) == ERROR_SUCCESS) {
      RegCloseKey(seen);
    } else {
      write(HKEY_CLASSES_ROOT, windows_form::widen(scheme_));
    }
  }
  ~RecordingScheme() {
    for (const auto& [root, key] : written_) RegDeleteTreeW(root, key.c_str());
    if (done_) CloseHandle(done_);
    std::error_code ec;
    std::filesystem::remove(record_, ec);
  }
  RecordingScheme(const RecordingScheme&) = delete;
  RecordingScheme& operator=(const RecordingScheme&) = delete;

  std::string address(const std::string& rest) const { return scheme_ + ":" + rest; }

  // The address the handler was started with, once it has written it.
  std::string opened() {
    // A guard only: the handler sets the event as soon as it has run.
    if (!done_ || WaitForSingleObject(done_, 120000) != WAIT_OBJECT_0) return "(the handler did not run)";
    std::ifstream in(record_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  void write(HKEY root, const std::wstring& key) {
    written_.emplace_back(root, key);
    const std::wstring command = L"\"" + self().native() + L"\" --record-open \"" + record_.native() + L"\" \"%1\"";
    set(root, key, L"", L"URL:Zorvanel test");
    set(root, key, L"URL Protocol", L"");
    set(root, key + L"\\shell\\open\\command", L"", command);
  }
  static void set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(root, key.c_str(), *name ? name : nullptr, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

  std::string scheme_;
  std::filesystem::path record_;
  std::vector<std::pair<HKEY, std::wstring>> written_;
  HANDLE done_ = nullptr;
};

// The apartment of this thread as CoGetApartmentType tells it, -1 without COM.
int apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? static_cast<int>(type) : -1;
}

// From a thread without COM, one in the single-threaded apartment and one in the
// multithreaded apartment: the address reaches its handler, and each thread is left in
// COM as it was.
TEST(OpenAddress, TheHandlerGetsTheAddressAndTheThreadKeepsItsApartment) {
  RecordingScheme scheme;
  struct Case {
    const char* what;
    std::optional<DWORD> com;  // how the thread set up COM before the call
  };
  const Case cases[] = {
      {"without-com", std::nullopt},
      {"single-threaded", COINIT_APARTMENTTHREADED},
      {"multithreaded", COINIT_MULTITHREADED},
  };
  for (const Case& c : cases) {
    const std::string address = scheme.address(std::string("page?thread=") + c.what);
    Status opened;
    int before = -2, after = -2, after_own_end = -2;
    std::thread([&] {
      if (c.com) CoInitializeEx(nullptr, *c.com);
      before = apartment();
      opened = open_with_default_handler(address);
      after = apartment();
      if (c.com) CoUninitialize();
      after_own_end = apartment();
    }).join();
    ASSERT_TRUE(opened.ok()) << c.what << ": " << opened.error();
    EXPECT_EQ(scheme.opened(), address) << c.what;
    EXPECT_EQ(after, before) << c.what;
    // Balanced: once the thread has ended its own use, COM is gone from it.
    EXPECT_EQ(after_own_end, -1) << c.what;
    EXPECT_EQ(before == APTTYPE_MTA, c.com == COINIT_MULTITHREADED) << c.what << ": " << before;
  }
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
  const std::vector<std::string> args = {"plain",      "two words",          "",         "say \"hi\"",
                                         R"(C:\dir\)", R"(C:\with blank\)",  R"(a\\"b)", "tab\there",
                                         "тест",       "-Dzorv.ticket=a=b;c"};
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

// The launcher is a GUI program, without a console: a console program it started without
// CREATE_NO_WINDOW (Java, cmd.exe) would open a console window of its own. Started from a
// console program, as the test is, a child shares the test's console and shows none anyway.
TEST(ProcessDesktop, AChildOfAGuiProgramOpensNoConsoleWindow) {
  ZL_NEEDS_DESKTOP();
  ProcessSpec spec;
  spec.program = self().parent_path() / L"zorvanel_gui_parent.exe";
  spec.args = {windows_form::narrow(self().native()), "--report"};
  auto c = start(spec);
  ASSERT_TRUE(c);
  const std::string report = read_stdout(*c);
  EXPECT_EQ(c->wait(), 0);
  EXPECT_NE(report.find("\nno console window\n"), std::string::npos) << report;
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

// Started with a group of its own (a job), the child is killed with what it started: the
// copy it started ends too (with TerminateJobObject's code 1, before its minute of sleep),
// so nothing holds the output pipe and reading it ends.
TEST(Process, KillWithItsGroupEndsWhatTheChildStarted) {
  ProcessSpec spec = self_spec({"--sleep-with-child"});
  spec.own_group = true;
  auto c = start(spec);
  ASSERT_TRUE(c);
  // Both have started once both lines have come (in either order).
  std::string said;
  char b[64];
  for (std::ptrdiff_t n; std::count(said.begin(), said.end(), '\n') < 2 && (n = c->read_stdout(b, sizeof b)) > 0;) {
    said.append(b, static_cast<std::size_t>(n));
  }
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(said, m, std::regex("child ([0-9]+)\n"));
    return m;
  }();
  ASSERT_FALSE(found.empty()) << said;
  ASSERT_NE(said.find("asleep\n"), std::string::npos) << said;
  HANDLE copy = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                            static_cast<DWORD>(std::stoul(found[1].str())));
  ASSERT_NE(copy, nullptr);
  c->kill();
  EXPECT_EQ(read_stdout(*c), "");
  EXPECT_EQ(c->wait(), 1);
  EXPECT_EQ(WaitForSingleObject(copy, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(copy, &code));
  EXPECT_EQ(code, 1u);
  CloseHandle(copy);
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

// ---- Files held open by another process --------------------------------------------------

namespace stdfs = std::filesystem;
using windows_form::narrow;
using windows_form::widen;

// A fresh folder under the temporary folder, its name in Cyrillic with a blank, as the
// players' user folders have; removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* what)
      : path_(stdfs::temp_directory_path() / widen(std::string("Тест Зорванел ") + unique(what))) {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
    stdfs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }
  stdfs::path operator/(const char* utf8) const { return path_ / widen(utf8); }

 private:
  stdfs::path path_;
};

void write_text(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A second process that holds a file open without delete sharing until released.
class HeldFile {
 public:
  explicit HeldFile(const stdfs::path& file)
      : event_name_(unique("release") + "-" + std::to_string(++count_)),
        release_(CreateEventW(nullptr, TRUE, FALSE, widen(event_name_).c_str())) {
    child_ = start(self_spec({"--hold", narrow(file.native()), event_name_}));
    std::string said;
    char b[16];
    for (std::ptrdiff_t n; child_ && said.size() < 5 && (n = child_->read_stdout(b, sizeof b)) > 0;) {
      said.append(b, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(said, "held\n");
  }
  ~HeldFile() {
    release();
    CloseHandle(release_);
  }
  // Returns once the other process has closed the file and ended.
  void release() {
    if (!child_) return;
    SetEvent(release_);
    EXPECT_EQ(child_->wait(), 0);
    child_.reset();
  }

 private:
  static inline int count_ = 0;
  std::string event_name_;
  HANDLE release_;
  std::unique_ptr<ChildProcess> child_;
};

TEST(FilesHeldOpen, AReplacementWaitsForTheOtherProcessToLetGo) {
  ScratchFolder dir("wait");
  const stdfs::path target = dir / "zorv-ticket.txt";
  const stdfs::path temp = dir / "zorv-ticket.txt.tmp";
  write_text(target, "old ticket");
  write_text(temp, "new ticket");
  HeldFile held(target);
  std::vector<int> refused;
  ReplaceRetry retry;
  retry.pause = std::chrono::milliseconds(1);
  retry.on_refused = [&](int attempt) {
    refused.push_back(attempt);
    if (attempt == 2) held.release();
  };
  const Status replaced = replace_file(temp, target, retry);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(refused, (std::vector<int>{1, 2}));
  EXPECT_EQ(read_text(target), "new ticket");
  EXPECT_FALSE(stdfs::exists(temp));
}

TEST(FilesHeldOpen, AFileThatStaysInUseKeepsBothFilesAndSaysSo) {
  // The target as the game or a scanner holds it, and the fresh download as a scanner
  // holds it right after it was written.
  for (const bool hold_target : {true, false}) {
    SCOPED_TRACE(hold_target ? "target held" : "new file held");
    ScratchFolder dir("stays");
    const stdfs::path target = dir / "мод с пробелом.jar";
    const stdfs::path part = dir / "мод с пробелом.part";
    write_text(target, "old mod");
    write_text(part, "new mod");
    HeldFile held(hold_target ? target : part);
    int refusals = 0;
    ReplaceRetry retry;
    retry.attempts = 3;
    retry.pause = std::chrono::milliseconds(1);
    retry.on_refused = [&](int) { ++refusals; };
    const Status replaced = replace_file(part, target, retry);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(refusals, 2);
    const std::string head = narrow(target.native()) + " is in use by another process (tried 3 times): ";
    EXPECT_EQ(replaced.error().rfind(head, 0), 0u) << replaced.error();
    EXPECT_TRUE(std::regex_search(replaced.error(), std::regex(R"(\(os error (5|32|33)\)$)"))) << replaced.error();
    EXPECT_EQ(read_text(target), "old mod");
    EXPECT_EQ(read_text(part), "new mod");
  }
}

TEST(FilesHeldOpen, AFolderInTheWayIsNotTriedAgain) {
  // Access is denied here too, but no other process will let go of anything. (A read-only
  // target is refused the same way on Windows; Wine replaces it.)
  ScratchFolder dir("lasting");
  write_text(dir / "new", "new");
  stdfs::create_directories(dir / "folder");
  int refusals = 0;
  ReplaceRetry retry;
  retry.on_refused = [&](int) { ++refusals; };
  const Status replaced = replace_file(dir / "new", dir / "folder", retry);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(refusals, 0);
  EXPECT_EQ(replaced.error().find("in use"), std::string::npos) << replaced.error();
  EXPECT_EQ(read_text(dir / "new"), "new");
  EXPECT_TRUE(stdfs::is_directory(dir / "folder"));
}

// ---- Text in the system's code page -------------------------------------------------------

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back("0123456789abcdef"[c >> 4]);
    out.push_back("0123456789abcdef"[c & 15]);
  }
  return out;
}

TEST(SystemCodePage, AChildsCp1251OutputArrivesAsWrittenAndReadsAsItsText) {
  // "Загрузка мира… 100%" and a line end, as Java on a Russian Windows writes it to a pipe.
  const std::string cp1251 = "\xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE0 \xEC\xE8\xF0\xE0\x85 100%\r\n";
  auto c = start(self_spec({"--write-hex", hex_of(cp1251)}));
  ASSERT_TRUE(c);
  const std::string got = read_stdout(*c);
  EXPECT_EQ(c->wait(), 0);
  EXPECT_EQ(got, cp1251);  // the pipe passes bytes, it converts nothing
  if (auto acp = expected("ZORVANEL_WINE_ACP")) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::stoul(*acp)));
    EXPECT_EQ(from_system_code_page(got), "Загрузка мира… 100%\r\n");
    EXPECT_EQ(from_system_code_page(""), "");
  }
  if (GetACP() == CP_UTF8) {
    EXPECT_EQ(from_system_code_page(got), std::nullopt);
  }
}

// ---- User folders with Cyrillic names -------------------------------------------------

// The user's folder names as the system keeps them (what a profile or a redirected folder
// is called); set for one test and put back afterwards.
class UserShellFolder {
 public:
  UserShellFolder(const wchar_t* name, const stdfs::path& value) : name_(name) {
    RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_);
    wchar_t old[2048];
    DWORD size = sizeof old;
    DWORD type = 0;
    had_ = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    if (had_) {
      old_.assign(old, size / sizeof(wchar_t) - (size ? 1 : 0));  // without its terminating NUL
      old_type_ = type;
    }
    set(value.native(), REG_EXPAND_SZ);
  }
  ~UserShellFolder() {
    if (had_) {
      set(old_, old_type_);
    } else {
      RegDeleteValueW(key_, name_);
    }
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  void set(const std::wstring& value, DWORD type) {
    EXPECT_EQ(RegSetValueExW(key_, name_, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  const wchar_t* name_;
  HKEY key_ = nullptr;
  bool had_ = false;
  std::wstring old_;
  DWORD old_type_ = REG_EXPAND_SZ;
};

TEST(CyrillicUserFolder, TheRoamingFolderIsTheUsersOwn) {
  ScratchFolder dir("profile");
  const stdfs::path roaming = dir / "Иван Петров" / L"AppData" / L"Roaming";
  stdfs::create_directories(roaming);
  UserShellFolder redirected(L"AppData", roaming);
  auto here = roaming_data_dir();
  ASSERT_TRUE(here);
  EXPECT_EQ(narrow(here->native()), narrow(roaming.native()));
  // A child started with the launcher's process start sees the same.
  auto c = start(self_spec({"--report-self"}));
  ASSERT_TRUE(c);
  const std::string report = read_stdout(*c);
  EXPECT_EQ(c->wait(), 0);
  EXPECT_EQ(report, narrow(self().native()) + "\n" + narrow(roaming.native()) + "\n");
}

TEST(CyrillicUserFolder, JavaInTheUsersFolderGetsItsPathsWhole) {
  // The game's Java as the launcher lays it out under the roaming folder, started with a
  // class path and a ticket file path under the same folder.
  ScratchFolder dir("java");
  const stdfs::path game = dir / "Иван Петров" / L"AppData" / L"Roaming" / L"zorvanel" / L"game";
  const stdfs::path java = game / L"jre" / L"bin" / L"java.exe";
  stdfs::create_directories(java.parent_path());
  stdfs::copy_file(self(), java);
  const std::string libraries = narrow((game / L"libraries").native());
  const std::vector<std::string> args = {
      "-Dzorv.ticketFile=" + narrow((game / L"zorv-ticket.txt").native()),
      "-cp",
      libraries + "\\net\\neoforged\\загрузчик.jar;" + libraries + "\\com\\пример\\lib 1.jar",
      "--gameDir",
      narrow(game.native()),
  };
  ProcessSpec spec;
  spec.program = java;
  spec.args = {"--report-self"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.working_dir = game;
  auto c = start(spec);
  ASSERT_TRUE(c);
  std::string want = narrow(java.native()) + "\n";
  const std::string report = read_stdout(*c);
  EXPECT_EQ(c->wait(), 0);
  ASSERT_EQ(report.substr(0, want.size()), want);
  const std::size_t args_at = report.find('\n', want.size()) + 1;
  std::string echoed;
  for (const auto& a : args) echoed += "[" + a + "]";
  EXPECT_EQ(report.substr(args_at), echoed);
}

}  // namespace
}  // namespace zorvanel::platform

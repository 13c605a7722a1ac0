// A stand-in for a Java runtime's java.exe and the game it starts, for the Windows build,
// where no Java runs. The launcher finds, probes and starts it as it would a real runtime:
//
//   java.exe -version
//       the three version lines of a runtime on standard error. The version is the
//       JAVA_VERSION="..." line of the runtime's "release" file, looked for beside the
//       executable, then in the folder above it (a runtime's root, as in jre\release);
//       17.0.11 when there is none. A line STANDIN_VERSION_EXIT_CODE=N there sets the exit
//       code of this answer; STANDIN_AFTER_VERSION=hang keeps it running after its lines
//       until it is killed, =write-forever has it write version lines without end, and
//       =write-too-much some 100 KiB of them before it ends.
//   java.exe [JVM options] zorvanel.standin.Game [game arguments]
//       the game of tests/support/standin/zorvanel/standin/Game.java, played by this program:
//       it writes to standard output what it was given (never the ticket itself), one line
//       to standard error, and exits with the code asked for. As Java does, it first looks
//       for the class on its class path ("-cp", entries separated by ';'): an entry must be
//       a file holding "zorvanel/standin/Game.class" among its bytes (a jar holds its entry
//       names in the clear); else it fails as Java does, with exit code 1.
//
// The game's system properties (-Dname=value):
//   standin.exitCode=N     the exit code (default 0)
//   standin.stopFile=PATH  keep running until PATH exists (relative to the game folder)
//   standin.playSeconds=N  play for N seconds, one line a second, then end by itself
//   standin.note=TEXT      written back on the line "note TEXT"
//   standin.join=true      connect to the --quickPlayMultiplayer address, send "hello" and
//                          the player's name on one line, and write the server's answer
//
// Lines end in CR LF, as Java's do on Windows; the text is UTF-8.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kGameClass = "zorvanel.standin.Game";

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

void write_line(DWORD stream, std::string_view text) {
  const std::string line = std::string(text) + "\r\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(stream), line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
}
void out(std::string_view text) { write_line(STD_OUTPUT_HANDLE, text); }
void err(std::string_view text) { write_line(STD_ERROR_HANDLE, text); }

std::optional<std::string> read_file(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool file_exists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES;
}

std::wstring parent_of(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// ---- java -version ------------------------------------------------------------------------

struct Release {
  std::string version = "17.0.11";
  int exit_code = 0;
  std::string after;  // STANDIN_AFTER_VERSION
};

Release read_release() {
  std::wstring exe(32768, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  const std::wstring bin = parent_of(exe);
  std::optional<std::string> text = read_file(bin + L"\\release");
  if (!text) text = read_file(parent_of(bin) + L"\\release");
  Release release;
  if (!text) return release;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    constexpr std::string_view kVersion = "JAVA_VERSION=\"";
    constexpr std::string_view kExit = "STANDIN_VERSION_EXIT_CODE=";
    constexpr std::string_view kAfter = "STANDIN_AFTER_VERSION=";
    if (line.rfind(kVersion, 0) == 0 && line.size() > kVersion.size() && line.back() == '"') {
      release.version = line.substr(kVersion.size(), line.size() - kVersion.size() - 1);
    } else if (line.rfind(kExit, 0) == 0) {
      release.exit_code = std::atoi(line.c_str() + kExit.size());
    } else if (line.rfind(kAfter, 0) == 0) {
      release.after = line.substr(kAfter.size());
    }
    start = end + 1;
  }
  return release;
}

int answer_version() {
  const Release release = read_release();
  err("openjdk version \"" + release.version + "\" 2024-04-16");
  err("OpenJDK Runtime Environment (build " + release.version + "+9)");
  err("OpenJDK 64-Bit Server VM (build " + release.version + "+9, mixed mode, sharing)");
  if (release.after == "hang") Sleep(INFINITE);
  const std::string line = "openjdk version \"" + release.version + "\" 2024-04-16\r\n";
  for (std::size_t written = 0;
       release.after == "write-forever" || (release.after == "write-too-much" && written < 100 * 1024);
       written += line.size()) {
    DWORD n = 0;
    if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n, nullptr)) break;
  }
  return release.exit_code;
}

// ---- the game ---------------------------------------------------------------------------

struct Command {
  bool version = false;
  std::map<std::string, std::string> properties;
  std::vector<std::string> class_path;
  std::string main_class;
  std::vector<std::string> args;
};

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
    parts.emplace_back(text.substr(start, at - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// Java's own reading: options up to the main class, everything after it for the program.
Command parse(const std::vector<std::string>& args) {
  Command c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!c.main_class.empty()) {
      c.args.push_back(a);
    } else if (a == "-version") {
      c.version = true;
      return c;
    } else if (a == "-cp" || a == "-classpath" || a == "--class-path") {
      if (i + 1 < args.size()) c.class_path = split(args[++i], ';');
    } else if (a.rfind("-D", 0) == 0) {
      const auto eq = a.find('=');
      c.properties[a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
          eq == std::string::npos ? std::string() : a.substr(eq + 1);
    } else if (a.empty() || a[0] != '-') {
      c.main_class = a;
    }
  }
  return c;
}

bool class_on_path(const Command& c) {
  std::string entry = c.main_class;
  for (char& ch : entry) {
    if (ch == '.') ch = '/';
  }
  entry += ".class";
  for (const std::string& path : c.class_path) {
    if (path.empty()) continue;
    if (auto bytes = read_file(widen(path)); bytes && bytes->find(entry) != std::string::npos) return true;
  }
  return false;
}

std::string property(const Command& c, const std::string& name, std::string fallback) {
  const auto it = c.properties.find(name);
  return it == c.properties.end() ? fallback : it->second;
}

int int_property(const Command& c, const std::string& name) {
  const std::string text = property(c, name, "0");
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return (end == text.c_str() || *end != '\0') ? 0 : static_cast<int>(value);
}

std::string after(const Command& c, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < c.args.size(); ++i) {
    if (c.args[i] == flag) return c.args[i + 1];
  }
  return "(none)";
}

std::string ticket_state(const Command& c) {
  const std::string ticket = property(c, "zorv.ticket", "");
  const std::string file = property(c, "zorv.ticketFile", "");
  if (ticket.empty()) return "missing";
  const std::optional<std::string> stored = file.empty() ? std::nullopt : read_file(widen(file));
  if (!stored) return "file missing";
  return *stored == ticket ? "matches file" : "differs from file";
}

std::string current_folder() {
  std::wstring folder(32768, L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return narrow(folder);
}

// One exchange with the server the game was told to join.
std::string join_server(const std::string& address, const std::string& player) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return "server unreachable: no port in " + address;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return "server unreachable: no sockets";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints, &found) != 0) {
    return "server unreachable: cannot resolve " + address;
  }
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s != INVALID_SOCKET && connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) return "server unreachable: cannot connect to " + address;
  const DWORD guard_ms = 20000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&guard_ms), sizeof guard_ms);
  const std::string hello = "hello " + player + "\n";
  std::string answer;
  if (send(s, hello.data(), static_cast<int>(hello.size()), 0) == static_cast<int>(hello.size())) {
    char buffer[512];
    for (int n; answer.find('\n') == std::string::npos && (n = recv(s, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  closesocket(s);
  if (answer.find('\n') == std::string::npos) return "server unreachable: no answer from " + address;
  return "server says: " + answer.substr(0, answer.find('\n'));
}

int play(const Command& c) {
  if (c.main_class != kGameClass || !class_on_path(c)) {
    err("Error: Could not find or load main class " + c.main_class);
    err("Caused by: java.lang.ClassNotFoundException: " + c.main_class);
    return 1;
  }
  out("stand-in game in " + current_folder());
  const std::string player = after(c, "--username");
  out("player " + player);
  out("join " + after(c, "--quickPlayMultiplayer"));
  out("ticket " + ticket_state(c));
  const char* wrapped = std::getenv("STANDIN_WRAPPED");
  out(std::string("wrapped ") + (wrapped ? wrapped : "no"));
  out("note " + property(c, "standin.note", "(none)"));
  if (property(c, "standin.join", "") == "true") out(join_server(after(c, "--quickPlayMultiplayer"), player));
  err("stand-in warning line");

  const int seconds = int_property(c, "standin.playSeconds");
  if (seconds > 0) {
    out("stand-in game plays for " + std::to_string(seconds) + " s, then ends by itself");
    for (int i = 1; i <= seconds; ++i) {
      Sleep(1000);
      out("playing: " + std::to_string(i) + " of " + std::to_string(seconds) + " s");
    }
  }
  const std::string stop = property(c, "standin.stopFile", "");
  if (!stop.empty()) {
    // A guard only: the test creates the file long before.
    for (int i = 0; i < 6000 && !file_exists(widen(stop)); ++i) Sleep(20);
  }
  const int code = int_property(c, "standin.exitCode");
  out("stand-in game exits with " + std::to_string(code));
  return code;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.push_back(narrow(argv[i]));
  const Command command = parse(args);
  return command.version ? answer_version() : play(command);
}

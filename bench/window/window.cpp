// The launcher's main window against a bare WebKitGTK window (bench_bare_window) showing
// the same built pages, each started on its own into the same virtual X display (Xvfb,
// started here), one after the other:
//   - start to first paint: from the start of the program's process to its page's own
//     first contentful paint (the Paint Timing entry "first-contentful-paint", with the
//     page's time origin), read by the page: the bare window prints it, the launcher's is
//     read through WebKitWebDriver, which starts it in its automation mode for a run of its
//     own (the process start is the kernel's, to 10 ms);
//   - idle memory: once every process of the program has used less than 2% of a core for
//     a second (at most 20 s after its window shows more than one colour, 5 s with
//     --small), the memory of the program and every process it started (WebKit's web and
//     network processes and their helpers), summed, as two figures: RSS (resident set
//     size; a page shared by two of them counts twice) and PSS (proportional set size: a
//     shared page split between the processes that map it). PSS is the fairer sum, but it
//     splits a library's pages with every process on the machine that maps it, so it
//     drifts with what else runs (other WebKitGTK programs lower it); RSS does not, and
//     gives the last line.
// Both run with the same environment: their own empty XDG data, config and cache folders,
// NO_AT_BRIDGE=1, and the launcher from a copy of its executable in the working folder,
// so that its data folder lands there. One warm-up run of each side comes first (not with
// --small).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/figures.hpp"
#include "common/system.hpp"

namespace stdfs = std::filesystem;
using namespace zorvanel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 960;  // the main window's size, at 0,0 without a window manager
constexpr int kHeight = 600;

std::string read_text(const stdfs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the processes of a program ---------------------------------------------------------

struct ProcStat {
  pid_t ppid = 0;
  unsigned long long start = 0;  // start time since boot, in ticks: tells a reused pid
  double cpu = 0;                // user and system seconds
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  if (f.size() < 20) return std::nullopt;
  // f[0] is field 3 (state): ppid is field 4, utime 14, stime 15, starttime 22.
  ProcStat s;
  s.ppid = static_cast<pid_t>(std::stol(f[1]));
  s.cpu = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.start = std::stoull(f[19]);
  return s;
}

// The process and every process below it, with their start times.
std::map<pid_t, unsigned long long> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, unsigned long long> starts;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      if (pid <= 0) continue;
      if (auto s = proc_stat(pid)) {
        children[s->ppid].push_back(pid);
        starts[pid] = s->start;
      }
    }
    ::closedir(d);
  }
  std::map<pid_t, unsigned long long> tree;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    if (!starts.contains(p) || tree.contains(p)) continue;
    tree[p] = starts[p];
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return tree;
}

double tree_cpu(pid_t root) {
  double sum = 0;
  for (const auto& [pid, start] : process_tree(root)) {
    if (auto s = proc_stat(pid)) sum += s->cpu;
  }
  return sum;
}

// Pss and Rss of one process in KiB, from smaps_rollup.
std::pair<double, double> pss_rss_kib(pid_t pid) {
  std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  double pss = 0, rss = 0;
  std::string key;
  double value = 0;
  std::string line;
  while (std::getline(rollup, line)) {
    std::istringstream l(line);
    if (!(l >> key >> value)) continue;
    if (key == "Pss:") pss = value;
    if (key == "Rss:") rss = value;
  }
  return {pss, rss};
}

// ---- the display ---------------------------------------------------------------------------

class VirtualDisplay {
 public:
  explicit VirtualDisplay(const stdfs::path& dir) {
    bench::require_program("Xvfb", "xvfb");
    const stdfs::path number = dir / "display";
    xvfb_ = std::make_unique<bench::Child>(
        std::vector<std::string>{"sh", "-c",
                                 "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -br 3>" +
                                     bench::shell_quoted(number.string())},
        std::map<std::string, std::string>{}, dir / "xvfb.log");
    for (int attempt = 0; read_text(number).find('\n') == std::string::npos; ++attempt) {
      if (xvfb_->exited() || attempt == 400) bench::die("Xvfb did not start:\n" + read_text(dir / "xvfb.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    name_ = ":" + read_text(number).substr(0, read_text(number).find('\n'));
    x_ = XOpenDisplay(name_.c_str());
    if (!x_) bench::die("cannot open display " + name_);
  }
  ~VirtualDisplay() {
    if (x_) XCloseDisplay(x_);
  }

  const std::string& name() const { return name_; }

  // Whether the window's area shows more than one colour.
  bool drawn() {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) bench::die("cannot read the display");
    bool varied = false;
    if (image->bits_per_pixel == 32) {  // the depth-24 screen: rows of 32-bit pixels
      std::uint32_t first;
      std::memcpy(&first, image->data, sizeof first);
      for (int y = 0; y < kHeight && !varied; ++y) {
        const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
        for (int x = 0; x < kWidth && !varied; ++x) {
          std::uint32_t pixel;
          std::memcpy(&pixel, row + x * 4, sizeof pixel);
          varied = (pixel & 0xFFFFFFu) != (first & 0xFFFFFFu);
        }
      }
    } else {
      const unsigned long first = XGetPixel(image, 0, 0);
      for (int y = 0; y < kHeight && !varied; ++y) {
        for (int x = 0; x < kWidth && !varied; ++x) varied = XGetPixel(image, x, y) != first;
      }
    }
    XDestroyImage(image);
    return varied;
  }

 private:
  std::unique_ptr<bench::Child> xvfb_;
  std::string name_;
  ::Display* x_ = nullptr;
};

// ---- first contentful paint ----------------------------------------------------------------

// When a process started, in milliseconds since the epoch: the kernel counts it in ticks
// (10 ms) since boot, and boot is placed on the wall clock by the two clocks read now.
double process_start_epoch_ms(pid_t pid) {
  timespec real{}, boot{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const auto ms = [](const timespec& t) {
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  const auto s = proc_stat(pid);
  if (!s) bench::die("cannot read the start of process " + std::to_string(pid));
  return ms(real) - ms(boot) + static_cast<double>(s->start) * 1000 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One HTTP/1.1 request to 127.0.0.1:port with a JSON body, answering the reply's JSON.
nlohmann::json webdriver(std::uint16_t port, const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    bench::die("cannot reach WebKitWebDriver on port " + std::to_string(port));
  }
  const std::string text = body.is_null() ? std::string() : body.dump();
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                              "\r\n\r\n" + text;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) bench::die("WebKitWebDriver closed the connection");
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[16384];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) bench::die("WebKitWebDriver answered no HTTP reply");
  auto answer = nlohmann::json::parse(reply.substr(head_end + 4), nullptr, false);
  if (answer.is_discarded() || !answer.contains("value")) bench::die("WebKitWebDriver answered: " + reply);
  return answer["value"];
}

constexpr const char* kFirstPaintScript =
    "const p = performance.getEntriesByName('first-contentful-paint')[0];"
    " return p ? performance.timeOrigin + p.startTime : -1;";

// The launcher started through WebKitWebDriver (the executable's automation mode, the only
// way into its page from outside): from its process's start to its page's first
// contentful paint, in milliseconds.
double launcher_first_paint(const std::string& launcher, const std::map<std::string, std::string>& env,
                            const stdfs::path& log) {
  const std::uint16_t port = bench::free_port();
  bench::Child driver({"WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"}, env, log);
  for (int attempt = 0; !bench::port_accepts(port); ++attempt) {
    if (driver.exited() || attempt == 400) bench::die("WebKitWebDriver did not start (see " + log.string() + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", launcher}, {"args", {"--automation"}}}}}}}}};
  const std::string session = webdriver(port, "POST", "/session", capabilities).value("sessionId", "");
  if (session.empty()) bench::die("WebKitWebDriver gave no session (see " + log.string() + ")");
  const nlohmann::json script = {{"script", kFirstPaintScript}, {"args", nlohmann::json::array()}};
  double painted = -1;
  for (int attempt = 0; painted <= 0; ++attempt) {
    if (attempt == 6000) bench::die("the launcher's page reported no first contentful paint in 120 s");
    const nlohmann::json value = webdriver(port, "POST", "/session/" + session + "/execute/sync", script);
    if (value.is_number()) painted = value.get<double>();
    if (painted <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_t pid = 0;
  for (const auto& [p, start] : process_tree(driver.pid())) {
    if (read_text("/proc/" + std::to_string(p) + "/comm").starts_with("zorvanel-launch")) pid = p;
  }
  if (pid == 0) bench::die("no launcher process under WebKitWebDriver");
  const double ms = painted - process_start_epoch_ms(pid);
  (void)webdriver(port, "DELETE", "/session/" + session);
  return ms;
}

// ---- one run -------------------------------------------------------------------------------

struct WindowRun {
  double first_paint_ms = 0;  // the page's first contentful paint, when the program prints it
  double pss_mib = 0;
  double rss_mib = 0;
  std::size_t processes = 0;
  bool settled = true;  // false: still busy when the wait ended
};

WindowRun run_once(VirtualDisplay& display, const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const stdfs::path& log,
                   std::chrono::seconds settle_limit) {
  for (int attempt = 0; display.drawn(); ++attempt) {  // the last window is gone
    if (attempt == 400) bench::die("the display still shows the last window");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  WindowRun run;
  const std::size_t logged = read_text(log).size();
  const auto t0 = Clock::now();
  bench::Child program(argv, env, log);
  while (!display.drawn()) {
    if (program.exited()) bench::die(argv[0] + " ended before it drew its window (see " + log.string() + ")");
    if (Clock::now() - t0 > std::chrono::seconds(120)) bench::die(argv[0] + " drew nothing in 120 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Idle: five samples of 200 ms in a row under 2% of a core, within the limit.
  const auto painted = Clock::now();
  double cpu = tree_cpu(program.pid());
  for (int quiet = 0; quiet < 5;) {
    if (Clock::now() - painted > settle_limit) {
      run.settled = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double now = tree_cpu(program.pid());
    quiet = now - cpu < 0.2 * 0.02 ? quiet + 1 : 0;
    cpu = now;
  }
  const auto tree = process_tree(program.pid());
  for (const auto& [pid, start] : tree) {
    const auto [pss, rss] = pss_rss_kib(pid);
    run.pss_mib += pss / 1024;
    run.rss_mib += rss / 1024;
  }
  run.processes = tree.size();
  // What the program printed of its page's first contentful paint during this run.
  const std::string printed = read_text(log).substr(std::min(logged, read_text(log).size()));
  const std::string mark = "first-contentful-paint: ";
  if (const std::size_t at = printed.find(mark); at != std::string::npos) {
    run.first_paint_ms = std::stod(printed.substr(at + mark.size())) - process_start_epoch_ms(program.pid());
  }

  // The program ends its own helpers; any left after 10 s are ended here, each only while
  // it is still the process that was measured.
  program.stop();
  for (int attempt = 0;; ++attempt) {
    bool left = false;
    for (const auto& [pid, start] : tree) {
      auto s = proc_stat(pid);
      if (!s || s->start != start) continue;
      left = true;
      if (attempt == 400) ::kill(pid, SIGKILL);
    }
    if (!left || attempt > 400) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parse_options(
      argc, argv, "Idle memory and start to first paint: the launcher's main window against a bare WebKitGTK window.");
  bench::WorkDir work(options, "window");
  const stdfs::path launcher_dir = work / "launcher";
  stdfs::create_directories(launcher_dir);
  const stdfs::path launcher = launcher_dir / "zorvanel-launcher";
  stdfs::copy_file(ZORVANEL_BENCH_LAUNCHER, launcher, stdfs::copy_options::overwrite_existing);
  if (!stdfs::is_regular_file(stdfs::path(ZORVANEL_BENCH_PAGES) / "index.html")) {
    bench::die(std::string("no built pages in ") + ZORVANEL_BENCH_PAGES);
  }

  bench::require_program("WebKitWebDriver", "webkit2gtk-driver");
  VirtualDisplay display(work.path());
  auto env_for = [&](const std::string& side) {
    const stdfs::path home = work / side;
    for (const char* d : {"data", "config", "cache"}) stdfs::create_directories(home / d);
    return std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                              {"XDG_DATA_HOME", (home / "data").string()},
                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                              {"XDG_CACHE_HOME", (home / "cache").string()},
                                              {"NO_AT_BRIDGE", "1"},
                                              {"GDK_BACKEND", "x11"}};
  };
  const auto ours_env = env_for("ours-home");
  const auto bare_env = env_for("bare-home");
  const std::vector<std::string> ours_argv{launcher.string()};
  const std::vector<std::string> bare_argv{ZORVANEL_BENCH_BARE, ZORVANEL_BENCH_PAGES};
  // At most 20 s to settle after the first paint (5 s with --small, which judges nothing).
  const std::chrono::seconds settle_limit(options.small ? 5 : 20);
  auto ours = [&] { return run_once(display, ours_argv, ours_env, work / "launcher.log", settle_limit); };
  auto bare = [&] { return run_once(display, bare_argv, bare_env, work / "bare.log", settle_limit); };

  if (!options.small) {
    ours();
    bare();
    (void)launcher_first_paint(launcher.string(), ours_env, work / "launcher-driver.log");
  }
  bench::Figure rss{"idle memory, RSS of all processes vs a bare WebKitGTK window", "MiB", {}, {}};
  bench::Figure pss{"idle memory, PSS of all processes vs a bare WebKitGTK window", "MiB", {}, {}};
  bench::Figure paint{"start to first contentful paint vs a bare WebKitGTK window", "ms", {}, {}};
  std::size_t ours_processes = 0, bare_processes = 0;
  bool settled = true;
  for (int r = 0; r < options.rounds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool our_turn = (turn + r) % 2 == 0;
      const WindowRun run = our_turn ? ours() : bare();
      (our_turn ? rss.ours : rss.baseline).add(run.rss_mib);
      (our_turn ? pss.ours : pss.baseline).add(run.pss_mib);
      if (our_turn) {
        paint.ours.add(launcher_first_paint(launcher.string(), ours_env, work / "launcher-driver.log"));
      } else {
        if (run.first_paint_ms <= 0) bench::die("the bare window printed no first contentful paint");
        paint.baseline.add(run.first_paint_ms);
      }
      (our_turn ? ours_processes : bare_processes) = run.processes;
      settled = settled && run.settled;
    }
  }
  std::printf("processes: ours %zu, bare window %zu\n", ours_processes, bare_processes);
  if (!settled) {
    std::printf("(some runs were still busy %lld s after their first paint; measured then)\n",
                static_cast<long long>(settle_limit.count()));
  }
  for (bench::Figure* f : {&rss, &pss, &paint}) f->load = bench::load_average();
  bench::print_figure(rss);
  bench::print_figure(pss);
  bench::print_figure(paint);
  bench::print_final_ratio(rss);
  return 0;
}

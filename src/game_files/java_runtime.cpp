/*
 * Finds or installs a Java runtime of the manifest's major version for a game folder.
 * ensure_java_runtime probes candidates in order: the managed runtime under game_dir/jre/bin, then
 * JAVA_HOME's bin, each PATH folder, and last the matching folders in the lookup's install
 * folders. A probe runs `java -version` in a child process on the blocking pool under the
 * context's deadline and reads the major with parse_java_major. When no candidate answers with
 * that major, the system's archive is downloaded with a SHA-256 check into the cache folder. It is
 * unpacked into a staging folder whose jre folder is swapped into place, and the managed path is
 * probed once more.
 */
#include "game_files/java_runtime.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/progress_steps.hpp"
#include "base/archive.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "game_files/detail/download.hpp"
#include "platform/game_runtime.hpp"
#include "platform/process.hpp"

namespace zorvanel::game_files {
namespace {

const log::Logger kLog{"launch"};

std::filesystem::path java_in(const std::filesystem::path& folder) {
  return folder / path_from_text(platform::game_runtime_form().java_executable);
}

// A decimal u32 with at most one leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// A "-version" answer is a few lines; a candidate that writes more is no runtime.
constexpr std::size_t kProbeOutputLimit = 64 * 1024;

// What one probe's child wrote, shared with the threads that read its two streams and
// wait for its end. Those threads may outlive the probe: a candidate given up on is
// killed, but a process it started may still hold its pipes.
struct ProbeRun {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  std::string err;
  int open_streams = 2;
  bool ended = false;
  bool too_much = false;  // more than kProbeOutputLimit in all

  // open_streams counts one per reader thread. An answer needs both streams closed and the process
  // ended, or the limit passed, which ends the wait at once.
  bool answered() const { return too_much || (open_streams == 0 && ended); }
};

void read_probe_stream(const std::shared_ptr<platform::ChildProcess>& child, const std::shared_ptr<ProbeRun>& run,
                       bool stderr_stream) {
  std::array<char, 4096> buf;
  for (;;) {
    const std::ptrdiff_t n =
        stderr_stream ? child->read_stderr(buf.data(), buf.size()) : child->read_stdout(buf.data(), buf.size());
    std::lock_guard lock(run->mutex);
    // too_much is read under the lock, so once either stream passes the limit the other appends
    // nothing more.
    if (n <= 0 || run->too_much) break;
    // The limit counts both streams together: with 62 KiB already on stdout, a 4 KiB chunk on
    // stderr trips it, and that chunk is not kept.
    if (run->out.size() + run->err.size() + static_cast<std::size_t>(n) > kProbeOutputLimit) {
      run->too_much = true;
      break;
    }
    (stderr_stream ? run->err : run->out).append(buf.data(), static_cast<std::size_t>(n));
  }
  // Reached on every exit from the loop, so open_streams always drops and the waiter is woken.
  std::lock_guard lock(run->mutex);
  --run->open_streams;
  run->changed.notify_all();
}

// stderr followed by stdout of `java -version`; nothing when it cannot be run, has not
// answered by the deadline, or writes more than a runtime's answer. A candidate given up
// on is killed, with whatever it started.
std::optional<std::string> run_version_query(const std::filesystem::path& java,
                                             std::chrono::steady_clock::duration deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  platform::ProcessSpec spec;
  spec.program = java;
  spec.args = {"-version"};
  spec.pipe_output = true;
  spec.own_group = true;
  auto started = platform::start_process(spec);
  if (!started) return std::nullopt;
  // child and run are shared with three detached threads, so they live as long as the last of
  // them, even after this function has returned.
  const std::shared_ptr<platform::ChildProcess> child = std::move(*started);
  auto run = std::make_shared<ProbeRun>();
  std::thread([child, run] { read_probe_stream(child, run, true); }).detach();
  std::thread([child, run] { read_probe_stream(child, run, false); }).detach();
  std::thread([child, run] {
    child->wait();
    std::lock_guard lock(run->mutex);
    run->ended = true;
    run->changed.notify_all();
  }).detach();

  std::unique_lock lock(run->mutex);
  // With a predicate, wait_until answers false only when the deadline passes before an answer.
  const bool answered = run->changed.wait_until(lock, until, [&] { return run->answered(); });
  if (answered && !run->too_much) return utf8_lossy(run->err) + utf8_lossy(run->out);
  const bool too_much = run->too_much;
  // The lock is released before the kill, so the reader and waiter threads, which take it, can
  // finish.
  lock.unlock();
  child->kill();
  kLog.warn("java probe gave up", {{"java", path_to_text(java)},
                                   {"reason", too_much ? "more output than a version answer" : "no answer in time"}});
  return std::nullopt;
}

// url_field names the manifest field the URL came from, for the unpack error text.
struct ArchiveChoice {
  std::string url;
  std::string sha256;
  std::string_view url_field;
};

ArchiveChoice archive_for_this_system(const manifest::JavaSpec& java) {
  if (platform::game_runtime_form().system == platform::GameSystem::Windows) {
    return {java.url_win, java.sha256_win, "url_win"};
  }
  return {java.url_linux, java.sha256_linux, "url_linux"};
}

// The absolute form of a path, from the launcher's working folder.
std::filesystem::path full_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full;
}

// Two lower-case hex digits per byte, comma-separated in brackets: bytes 0x0a and 0xff begin "[0a,
// ff, ".
std::string magic_text(const std::array<std::uint8_t, 6>& magic) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (i) out += ", ";
    out += kHex[magic[i] >> 4];
    out += kHex[magic[i] & 0x0F];
  }
  return out + "]";
}

}  // namespace

std::filesystem::path managed_java_path(const std::filesystem::path& folder) { return java_in(folder / "jre" / "bin"); }

// Scans line by line for the first quoted text whose part before the first '.' or '_' is a number:
// a line `java version "21.0.2"` gives 21. A line without a closing quote, or with a non-numeric
// start, is skipped. A leading 1 switches to the old numbering and ends the scan.
std::optional<std::uint32_t> parse_java_major(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::size_t open = line.find('"');
    if (open == std::string_view::npos) continue;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view version = line.substr(open + 1, close - open - 1);
    const std::string_view first = version.substr(0, version.find_first_of("._"));
    if (first.empty()) continue;
    const std::optional<std::uint32_t> major = parse_u32(first);
    if (!major) continue;
    if (*major != 1) return major;
    // The old numbering: 1.8.0_392 is Java 8.
    const std::size_t dot = version.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view rest = version.substr(dot + 1);
    // The rest is taken up to its next '.': "1.8.0_392" gives "8.0_392", then "8". A rest like
    // "8_1" holds '_' and gives nothing.
    return parse_u32(rest.substr(0, rest.find('.')));
  }
  return std::nullopt;
}

// True only for a regular file that answers in time, within the output limit, with exactly
// `major`. Every other outcome, including a failed pool run or an empty parse, is false.
asio::awaitable<bool> probe_java_version(const Context& ctx, std::filesystem::path java, std::uint32_t major) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(java, ec)) co_return false;
  // Started by full path, so that the file checked is the file run.
  std::filesystem::path program = std::filesystem::absolute(java, ec);
  if (ec) co_return false;
  auto query = [program, deadline = ctx.java_probe_deadline]() -> Result<std::optional<std::string>> {
    return run_version_query(program, deadline);
  };
  auto output_op = ctx.runtime.try_blocking(std::move(query));
  auto output = co_await std::move(output_op);
  co_return output&&* output&& parse_java_major(**output) == major;
}

// Plain text matching on the folder name: for major 17, "jdk-17.0.2", "jdk17" and "zulu17-x"
// match, and "jdk-21" does not.
bool java_folder_matches(std::string_view name, std::uint32_t major) {
  const std::string m = std::to_string(major);
  return name.find("-" + m) != std::string_view::npos || name.starts_with("jdk" + m) || name.starts_with("jre" + m) ||
         name.starts_with("zulu" + m);
}

// Looks one level into each install folder, in the file system's listing order. A folder that
// cannot be read, or a listing error, ends that folder's listing there. A match counts only when
// its bin holds the executable as a regular file.
std::vector<std::filesystem::path> find_system_java(std::uint32_t major,
                                                    const std::vector<std::filesystem::path>& install_folders) {
  std::vector<std::filesystem::path> found;
  for (const std::filesystem::path& folder : install_folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!java_folder_matches(path_to_text(it->path().filename()), major)) continue;
      std::filesystem::path candidate = java_in(it->path() / "bin");
      std::error_code file_ec;
      if (std::filesystem::is_regular_file(candidate, file_ec)) found.push_back(std::move(candidate));
    }
  }
  return found;
}

JavaLookup java_lookup_from_environment() {
  JavaLookup lookup;
  // The Linux form hands the variables' bytes over as they are; the lookup works on text.
  const auto text_of = [](std::optional<std::string> v) -> std::optional<std::string> {
    if (v) return utf8_lossy(*v);
    return v;
  };
  lookup.java_home = text_of(platform::environment_variable("JAVA_HOME"));
  lookup.path = text_of(platform::environment_variable("PATH"));
  lookup.install_folders = platform::java_install_folders();
  return lookup;
}

// Picks the compression from the first six bytes, not from the file name.
Status unpack_jre_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                          const std::string& url, std::string_view url_field) {
  std::array<std::uint8_t, 6> magic{};
  {
    // errno is cleared so that what it holds when the open or read fails comes from them.
    errno = 0;
    std::ifstream in(archive, std::ios::binary);
    if (!in) return fail(fs::stream_error_text());
    in.read(reinterpret_cast<char*>(magic.data()), magic.size());
    // A file shorter than six bytes sets failbit but not badbit. The rest of magic then stays
    // zero, and detect_compression decides.
    if (in.bad()) return fail(fs::stream_error_text());
  }
  const std::optional<archive::Compression> compression = archive::detect_compression(magic);
  if (!compression) {
    // The text names the URL and the manifest field, so the wrong entry can be found.
    return fail("JRE archive at " + url + " is neither xz nor gzip (magic=" + magic_text(magic) + "); check manifest " +
                std::string(url_field));
  }
  TRY(archive::extract_file(archive, destination, *compression));
  return {};
}

namespace {

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Puts the unpacked `fresh` runtime folder at `jre`: a runtime already there is moved
// aside first and removed once the new one is in; when the move fails, it goes back.
Status move_runtime_in(const std::filesystem::path& fresh, const std::filesystem::path& jre,
                       const std::filesystem::path& old) {
  // An old folder left by an interrupted swap is cleared first, so its name is free for the move.
  std::error_code ec;
  std::filesystem::remove_all(old, ec);
  if (ec) return fail(fs::error_text(ec));
  // symlink_status means a link or any other file at jre counts as present and is itself moved
  // aside, not followed.
  const bool replacing = std::filesystem::symlink_status(jre, ec).type() != std::filesystem::file_type::not_found;
  if (replacing) {
    // The runtime is moved rather than deleted, so a failed move of the new runtime can put it
    // back.
    std::filesystem::rename(jre, old, ec);
    if (ec) return fail(fs::error_text(ec));
  }
  std::filesystem::rename(fresh, jre, ec);
  if (ec) {
    std::error_code ignored;
    if (replacing) std::filesystem::rename(old, jre, ignored);
    return fail(fs::error_text(ec));
  }
  // Removed only after the new runtime is in. A failure here is ignored, and the next install
  // clears the folder first.
  remove_folder(old);
  return {};
}

}  // namespace

Status install_jre_archive(const std::filesystem::path& archive, const std::filesystem::path& game_dir,
                           const std::string& url, std::string_view url_field) {
  // Staging and the old folder sit in the game folder beside jre, so every move is a rename within
  // one folder.
  const std::filesystem::path staging = game_dir / path_from_text(kJreStagingName);
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);  // what an interrupted launch left
  if (ec) return fail(fs::error_text(ec));
  Status installed = unpack_jre_archive(archive, staging, url, url_field);
  // An archive without a "jre" folder installs nothing; the probe after it says so.
  const std::filesystem::path fresh = staging / "jre";
  // Only a real directory named jre in the staging folder is moved in; a link there does not
  // count.
  if (installed && std::filesystem::symlink_status(fresh, ec).type() == std::filesystem::file_type::directory) {
    installed = move_runtime_in(fresh, game_dir / "jre", game_dir / path_from_text(kJreOldName));
  }
  remove_folder(staging);
  return installed;
}

asio::awaitable<Result<std::filesystem::path>> ensure_java_runtime(const Context& ctx, const Paths& paths,
                                                                   const manifest::Manifest& manifest) {
  auto pending = ensure_java_runtime(ctx, paths, manifest, java_lookup_from_environment());
  co_return co_await std::move(pending);
}

asio::awaitable<Result<std::filesystem::path>> ensure_java_runtime(const Context& ctx, const Paths& paths,
                                                                   const manifest::Manifest& manifest,
                                                                   JavaLookup lookup) {
  using Out = Result<std::filesystem::path>;
  Runtime& runtime = ctx.runtime;
  const std::uint32_t major = manifest.java.major;
  // Made absolute once, so the probe and the returned path are the same file.
  const std::filesystem::path managed = full_path(managed_java_path(paths.game_dir));

  // A managed runtime that answers is taken before any system one is probed.
  auto bundled_probe = probe_java_version(ctx, managed, major);
  if (co_await std::move(bundled_probe)) {
    kLog.info("using bundled JRE", {{"bundled", path_to_text(managed)}});
    kLog.info("java ready", {{"java", path_to_text(managed)}});
    co_return Out(managed);
  }
  std::vector<std::filesystem::path> candidates;
  // JAVA_HOME's bin comes first, then each PATH folder in its order.
  if (lookup.java_home) candidates.push_back(java_in(path_from_text(*lookup.java_home) / "bin"));
  if (lookup.path) {
    for (const std::string& folder : platform::split_search_path(*lookup.path)) {
      candidates.push_back(java_in(path_from_text(folder)));
    }
  }
  bool listed_system = false;
  // The loop grows candidates while it runs: the install folders are searched only when every
  // earlier candidate has failed, and only once. With two failing environment candidates, i
  // reaches 2, three matches are appended and probed at 2 to 4, and at i == 5 the flag ends the
  // loop. With no match, the loop ends at once.
  for (std::size_t i = 0;; ++i) {
    if (i == candidates.size()) {
      if (listed_system) break;
      listed_system = true;
      for (std::filesystem::path& found : find_system_java(major, lookup.install_folders)) {
        candidates.push_back(std::move(found));
      }
      if (i == candidates.size()) break;
    }
    // The game is started from its own folder: what is returned is the file probed.
    const std::filesystem::path candidate = full_path(candidates[i]);
    auto candidate_probe = probe_java_version(ctx, candidate, major);
    if (co_await std::move(candidate_probe)) {
      kLog.info("using system JRE", {{"sys", path_to_text(candidate)}});
      kLog.info("java ready", {{"java", path_to_text(candidate)}});
      co_return Out(candidate);
    }
  }

  const ArchiveChoice archive = archive_for_this_system(manifest.java);
  const std::string m = std::to_string(major);
  // With no archive URL for this system, the step fails without downloading, and the error names
  // the major.
  if (archive.url.empty()) {
    co_return Out(fail("Java " + m + " не найдена и нет URL для скачивания. Установи Adoptium JRE " + m + " вручную."));
  }
  emit_progress(ctx.shell, steps::kJavaDownload);
  {
    std::error_code ec;
    std::filesystem::create_directories(paths.cache_dir, ec);
    if (ec) co_return Out(fail(fs::error_text(ec)));
  }
  const std::filesystem::path archive_file = paths.cache_dir / "jre.tar.xz";
  // The archive of an earlier download is never used again, so a refused one leaves none.
  CO_AWAIT_TRY(download_to_part(ctx, archive.url, archive_file,
                                download::DigestCheck{crypto::DigestKind::Sha256, archive.sha256},
                                OnMismatch{"JRE hash mismatch", true}));
  auto unpack = [archive_file, game_dir = paths.game_dir, url = archive.url, field = archive.url_field] {
    return install_jre_archive(archive_file, game_dir, url, field);
  };
  CO_AWAIT_TRY(runtime.try_blocking(std::move(unpack)));

  // The managed path is probed again, so an archive without a jre folder, or a runtime of another
  // major, fails here.
  auto fresh_probe = probe_java_version(ctx, managed, major);
  if (!co_await std::move(fresh_probe)) {
    co_return Out(fail("JRE распакована, но " + path_to_text(managed) + " не появился"));
  }
  kLog.info("java ready", {{"java", path_to_text(managed)}});
  co_return Out(managed);
}

}  // namespace zorvanel::game_files

// Child processes through CreateProcessW: one command line quoted from the argument vector
// (never through a shell), no console window (CREATE_NO_WINDOW), standard input on the
// null device, standard output and error on pipes or the null device. Only the child's
// own three handles are inherited (an explicit handle list), so two children started at
// once never hold each other's pipes open.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>

#include "platform/process.hpp"
#include "platform/platform.hpp"
#include "platform/detail/windows_command_line.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {
namespace {

using windows_form::narrow;
using windows_form::widen;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

std::string last_error() { return system_error_text(static_cast<int>(GetLastError())); }

std::ptrdiff_t read_handle(HANDLE h, char* buffer, std::size_t size) {
  if (!h) return 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, want, &got, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // the writer has closed its end
    }
    if (got > 0 || want == 0) return static_cast<std::ptrdiff_t>(got);
    // A zero-length write on the other end: keep reading.
  }
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(Handle process, DWORD id, Handle out, Handle err, Handle job)
      : process_(std::move(process)), id_(id), out_(std::move(out)), err_(std::move(err)), job_(std::move(job)) {}

  // Closing the handles leaves the child running on by itself.
  ~WindowsChild() override = default;

  std::int64_t id() const override { return id_; }
  std::ptrdiff_t read_stdout(char* buffer, std::size_t size) override { return read_handle(out_.get(), buffer, size); }
  std::ptrdiff_t read_stderr(char* buffer, std::size_t size) override { return read_handle(err_.get(), buffer, size); }
  void close_stdout() override { out_.reset(); }
  void close_stderr() override { err_.reset(); }

  std::optional<int> wait() override {
    if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    return exit_code();
  }
  ChildState try_wait() override {
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return ChildState::running();
    return ChildState::ended_with(exit_code());
  }
  void kill() override {
    // The job holds what the child started too; the child itself also when it is in none.
    if (job_) TerminateJobObject(job_.get(), 1);
    TerminateProcess(process_.get(), 1);
  }

 private:
  std::optional<int> exit_code() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return static_cast<int>(code);
  }

  Handle process_;
  DWORD id_;
  Handle out_;
  Handle err_;
  Handle job_;  // with own_group: the job the child was started in
};

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// Our environment with the overrides set on top (names compared without regard to
// case, as Windows does), as a block of NUL-terminated entries ending in an empty one.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : overrides) {
    const std::wstring wname = widen(name);
    std::erase_if(entries, [&](const std::wstring& e) {
      // Entries such as "=C:=C:\dir" start with '=', their name runs to the next one.
      const auto eq = e.find(L'=', 1);
      return eq != std::wstring::npos && same_name(std::wstring_view(e).substr(0, eq), wname);
    });
    entries.push_back(wname + L"=" + widen(value));
  }
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct AttributeList {
  std::vector<std::uint8_t> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in) return fail(last_error());
  Handle out_read, out_write, err_read, err_write, null_out;
  if (spec.pipe_output) {
    if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inherit, 0)) {
      return fail(last_error());
    }
    // The launcher's ends stay with the launcher.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    null_out = Handle(
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_out) return fail(last_error());
  }
  HANDLE child_out = spec.pipe_output ? out_write.get() : null_out.get();
  HANDLE child_err = spec.pipe_output ? err_write.get() : null_out.get();

  std::vector<HANDLE> inherited{null_in.get(), child_out};
  if (child_err != child_out) inherited.push_back(child_err);
  AttributeList attrs;
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  attrs.storage.resize(attr_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &attr_size)) return fail(last_error());
  attrs.list = list;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(last_error());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = child_out;
  si.StartupInfo.hStdError = child_err;
  si.lpAttributeList = list;

  // A bare name is looked up by CreateProcessW itself (the launcher's folder, the system
  // folders, PATH); a relative path names a file from the launcher's working folder.
  const std::wstring program = spec.program.wstring();
  const bool bare = program.find_first_of(L"\\/:") == std::wstring::npos;
  std::error_code ec;
  const std::wstring application = bare ? std::wstring() : std::filesystem::absolute(spec.program, ec).wstring();
  std::wstring command_line = widen(windows_command_line(narrow(program), spec.args));
  std::wstring env = spec.env_overrides.empty() ? std::wstring() : environment_block(spec.env_overrides);
  const std::wstring cwd = spec.working_dir ? spec.working_dir->wstring() : std::wstring();

  // With own_group the child starts suspended and runs only once it is in its job, so that
  // whatever it starts is in the job too. Without a job (one cannot be made, or the
  // launcher's own job allows none inside it) kill() ends the child alone.
  Handle job(spec.own_group ? CreateJobObjectW(nullptr, nullptr) : nullptr);
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (job) flags |= CREATE_SUSPENDED;
  if (!CreateProcessW(bare ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      env.empty() ? nullptr : env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi)) {
    return fail(last_error());
  }
  if (job) {
    if (!AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChild>(
      Handle(pi.hProcess), pi.dwProcessId, std::move(out_read), std::move(err_read), std::move(job)));
}

}  // namespace zorvanel::platform

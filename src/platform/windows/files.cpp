/*
 * Windows file helpers: readable texts for system error codes, a replace that retries while
 * another process holds one of the files, a file flush, and an uppercase form of file names for
 * comparison.
 */
#include <windows.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {

std::string system_error_text(int code) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // FormatMessageW allocates the buffer itself; a code it does not know falls back to fixed text.
  std::wstring text = n && buf ? std::wstring(buf, n) : L"Unknown error";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  // The numeric code is appended so the cause stays identifiable even when the text is the
  // fallback.
  return windows_form::narrow(text) + " (os error " + std::to_string(code) + ")";
}

namespace {

bool plain_writable_file(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  // A missing file counts as plain, so a target that does not exist yet does not rule out waiting.
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// Whether the refusal comes from another process's open handle, which it may close soon.
// Access is also denied for a folder or a read-only file in the way, which no wait mends.
bool held_by_another_process(DWORD code, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  return code == ERROR_ACCESS_DENIED && plain_writable_file(from) && plain_writable_file(to);
}

}  // namespace

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to, const ReplaceRetry& retry) {
  // A count of zero or less still makes one attempt. With attempts 3: failures 1 and 2 call
  // on_refused and sleep, failure 3 returns the in-use error.
  const int attempts = std::max(retry.attempts, 1);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = GetLastError();
    // Any other refusal is final at once, without waiting.
    if (!held_by_another_process(code, from, to)) return fail(system_error_text(static_cast<int>(code)));
    if (attempt == attempts) {
      return fail(windows_form::narrow(to.native()) + " is in use by another process (tried " +
                  std::to_string(attempts) + " times): " + system_error_text(static_cast<int>(code)));
    }
    if (retry.on_refused) retry.on_refused(attempt);
    // A negative pause is clamped to no wait.
    Sleep(static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(retry.pause.count(), 0)));
  }
}

Status flush_file(const std::filesystem::path& path) {
  // Every kind of sharing: a scanner that has the fresh file open does not stand in the way.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(system_error_text(static_cast<int>(GetLastError())));
  const BOOL flushed = FlushFileBuffers(file);
  // The error is taken before CloseHandle, which could overwrite it.
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!flushed) return fail(system_error_text(static_cast<int>(code)));
  return {};
}

// Always succeeds without touching the folder.
Status flush_folder(const std::filesystem::path&) { return {}; }

std::string file_name_form(std::string_view utf8) {
  std::wstring wide = windows_form::widen(utf8);
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  // The invariant locale gives the same uppercase form whatever the user's language, so names that
  // differ only in case compare equal.
  const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), length, upper.data(), length,
                                    nullptr, nullptr, 0);
  // If the uppercase form would change length, the original text is returned rather than a cut
  // one.
  if (written != length) return windows_form::narrow(wide);
  return windows_form::narrow(upper);
}

}  // namespace zorvanel::platform

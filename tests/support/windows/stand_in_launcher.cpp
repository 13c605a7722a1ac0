// A stand-in for the launcher's executable in the self-updater's tests on Windows. The tests
// copy it and append an 8-byte mark to each copy (which still runs: the loader ignores data
// after the image), so that a start tells which copy ran:
//
//   stand_in_launcher.exe           writes its mark to "started.txt" in its working folder
//   stand_in_launcher.exe --hold    writes "holding" to standard output and runs until it is
//                                   ended (a launcher slow to end), 5 minutes at most
#include <windows.h>

#include <cstring>
#include <string>

namespace {

constexpr DWORD kMarkSize = 8;

std::string own_mark() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "no-file!";
  std::string mark(kMarkSize, '?');
  LARGE_INTEGER back{};
  back.QuadPart = -static_cast<LONGLONG>(kMarkSize);
  DWORD got = 0;
  if (!SetFilePointerEx(file, back, nullptr, FILE_END) || !ReadFile(file, mark.data(), kMarkSize, &got, nullptr)) {
    mark = "no-read!";
  }
  CloseHandle(file);
  return mark;
}

bool write_all(HANDLE h, const std::string& text) {
  DWORD n = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), "holding\n");
    Sleep(5 * 60 * 1000);
    return 0;
  }
  // Written under another name and renamed: whoever waits for "started.txt" finds it whole.
  const HANDLE out = CreateFileW(L"started.part", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 2;
  const bool written = write_all(out, own_mark() + "\n");
  CloseHandle(out);
  if (!written || !MoveFileExW(L"started.part", L"started.txt", MOVEFILE_REPLACE_EXISTING)) return 3;
  return 0;
}

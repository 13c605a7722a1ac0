// The test executable doubles as the child program of the process and instance tests:
// started with one of the modes below it does that one thing and exits.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace {

using zorvanel::platform::windows_form::narrow;

void write_out(DWORD which, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool is_null_device(DWORD which) { return GetFileType(GetStdHandle(which)) == FILE_TYPE_CHAR; }

int child_mode(int argc, wchar_t** argv) {
  const std::wstring mode = argv[1];
  if (mode == L"--echo-args") {
    for (int i = 2; i < argc; ++i) write_out(STD_OUTPUT_HANDLE, "[" + narrow(argv[i]) + "]");
    write_out(STD_ERROR_HANDLE, "to stderr");
    return 0;
  }
  if (mode == L"--report") {
    wchar_t cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    wchar_t value[256] = L"";
    GetEnvironmentVariableW(L"ZORVANEL_TEST_VALUE", value, 256);
    write_out(STD_OUTPUT_HANDLE, narrow(cwd) + "\n" + narrow(value) + "\n" +
                                     (GetConsoleWindow() ? "console window" : "no console window") + "\n" +
                                     (is_null_device(STD_INPUT_HANDLE) ? "stdin null" : "stdin other") + "\n");
    return 0;
  }
  if (mode == L"--check-null") {
    return (is_null_device(STD_INPUT_HANDLE) ? 0 : 1) + (is_null_device(STD_OUTPUT_HANDLE) ? 0 : 2) +
           (is_null_device(STD_ERROR_HANDLE) ? 0 : 4);
  }
  if (mode == L"--probe-instance" && argc > 2) {
    switch (zorvanel::platform::hold_instance_name(narrow(argv[2]))) {
      case zorvanel::platform::InstanceName::AlreadyTaken: return 0;
      case zorvanel::platform::InstanceName::Acquired: return 1;
      case zorvanel::platform::InstanceName::Failed: return 2;
    }
  }
  if (mode == L"--hold" && argc > 3) {
    // Holds the file open the way many programs read one: sharing reading and writing,
    // not deletion, so that Windows refuses to rename it. Said once held; let go when the
    // named event is set.
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (file == INVALID_HANDLE_VALUE || !release) return 3;
    write_out(STD_OUTPUT_HANDLE, "held\n");
    WaitForSingleObject(release, INFINITE);
    CloseHandle(file);
    return 0;
  }
  if (mode == L"--write-hex" && argc > 2) {
    // Writes the bytes given in hexadecimal to standard output as they are.
    const std::string hex = narrow(argv[2]);
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    write_out(STD_OUTPUT_HANDLE, bytes);
    return 0;
  }
  if (mode == L"--report-self") {
    const auto exe = zorvanel::platform::executable_path();
    const auto roaming = zorvanel::platform::roaming_data_dir();
    write_out(STD_OUTPUT_HANDLE, (exe ? narrow(exe->native()) : "no executable path") + "\n" +
                                     (roaming ? narrow(roaming->native()) : "no roaming folder") + "\n");
    for (int i = 2; i < argc; ++i) write_out(STD_OUTPUT_HANDLE, "[" + narrow(argv[i]) + "]");
    return 0;
  }
  if (mode == L"--sleep-with-child") {
    // Starts a copy of itself in "--sleep" that writes to the same output, says the copy's
    // id once it has started, and sleeps as well.
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      return 3;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    write_out(STD_OUTPUT_HANDLE, "child " + std::to_string(pi.dwProcessId) + "\n");
    Sleep(60000);
    return 0;
  }
  if (mode == L"--record-open" && argc > 3) {
    // The handler of a test's scheme: the address it was given, in the file named first,
    // then the event named after that file set.
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    const std::string address = narrow(argv[3]);
    DWORD written = 0;
    WriteFile(file, address.data(), static_cast<DWORD>(address.size()), &written, nullptr);
    CloseHandle(file);
    const std::wstring record = argv[2];
    const std::wstring event = L"Local\\" + record.substr(record.find_last_of(L"\\/") + 1);
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str());
    if (!done) return 4;
    SetEvent(done);
    CloseHandle(done);
    return 0;
  }
  if (mode == L"--sleep") {
    // Said once running, so that a test kills a child that has finished starting.
    write_out(STD_OUTPUT_HANDLE, "asleep\n");
    Sleep(60000);
    return 0;
  }
  return 99;
}

}  // namespace

int main(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargv && wargc > 1 && std::wstring(wargv[1]).rfind(L"--", 0) == 0 &&
      std::wstring(wargv[1]).rfind(L"--gtest", 0) != 0) {
    return child_mode(wargc, wargv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

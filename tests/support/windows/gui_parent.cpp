// A GUI-subsystem program, as the launcher is: it has no console of its own. It starts the
// program named by its arguments through start_process, hands on that child's standard
// output and ends with the child's exit code (100 when the child did not start). A console
// program started by it without CREATE_NO_WINDOW would get a console window of its own.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Started from Explorer it has no console. Wine hands a program the console of the one
  // that started it (or one without a window of its own), whatever its subsystem: let go.
  FreeConsole();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 100;
  zorvanel::platform::ProcessSpec spec;
  spec.program = std::wstring(argv[1]);
  for (int i = 2; i < argc; ++i) spec.args.push_back(zorvanel::platform::windows_form::narrow(argv[i]));
  auto child = zorvanel::platform::start_process(spec);
  if (!child.ok()) return 100;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  for (std::ptrdiff_t n; (n = (*child)->read_stdout(buffer, sizeof buffer)) > 0;) {
    DWORD written = 0;
    WriteFile(out, buffer, static_cast<DWORD>(n), &written, nullptr);
  }
  return (*child)->wait().value_or(101);
}

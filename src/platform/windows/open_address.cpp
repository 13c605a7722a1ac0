#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {
namespace {

// ShellExecuteW may hand the address to a handler that is a COM object, so the calling
// thread needs COM, in a single-threaded apartment: the run time's threads never set it
// up. It is set up for the call and ended again. A thread already in COM keeps what it
// has: S_FALSE counts one more use of its apartment (ended here as well), and
// RPC_E_CHANGED_MODE means it is in the multithreaded apartment, where it stays.
class ComForTheCall {
 public:
  ComForTheCall() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForTheCall() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComForTheCall(const ComForTheCall&) = delete;
  ComForTheCall& operator=(const ComForTheCall&) = delete;

 private:
  HRESULT result_;
};

}  // namespace

Status open_with_default_handler(const std::string& url) {
  // ShellExecuteW also starts programs and opens files: the shell's UrlOpener lets only
  // addresses of its rule come here.
  const ComForTheCall com;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", windows_form::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return fail("ShellExecuteW: " + system_error_text(static_cast<int>(GetLastError())));
}

}  // namespace zorvanel::platform

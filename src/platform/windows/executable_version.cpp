// The Windows form of an executable's own version: the product version of the fixed part
// of its version block (VS_FIXEDFILEINFO), read through the version API from the file
// without running it, as four numbers "major.minor.patch.build". The build writes the
// block from its version setting with the build number 0 (cmake/WindowsResources.cmake).
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zorvanel::platform {

Result<std::string> executable_version(const std::filesystem::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return fail(system_error_text(static_cast<int>(GetLastError())));
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    return fail(system_error_text(static_cast<int>(GetLastError())));
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE) {
    return fail("version block without its fixed version");
  }
  return std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionMS)) +
         "." + std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwProductVersionLS));
}

}  // namespace zorvanel::platform

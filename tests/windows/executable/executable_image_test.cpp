// The launcher executable's image as Windows reads it before it runs any of it: the calls
// it imports, which must all exist on the oldest Windows it starts on, and its load
// configuration, which keeps the libraries it imports to the system folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// The executable, by its place in the build (ZORVANEL_LAUNCHER_IMAGE, relative to the folder
// of this test executable).
stdfs::path launcher_image() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return (stdfs::path(self).parent_path() / ZORVANEL_LAUNCHER_IMAGE).lexically_normal();
}

// A PE32+ image read from its file: the headers, and what lies at an address of the loaded
// image, each read checked against the file's bounds.
class Image {
 public:
  explicit Image(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto* dos = at<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    nt_ = at<IMAGE_NT_HEADERS64>(static_cast<std::size_t>(dos->e_lfanew));
    if (!nt_ || nt_->Signature != IMAGE_NT_SIGNATURE || nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      nt_ = nullptr;
      return;
    }
    const std::size_t table = static_cast<std::size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                              nt_->FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
      if (const auto* s = at<IMAGE_SECTION_HEADER>(table + i * sizeof(IMAGE_SECTION_HEADER))) sections_.push_back(*s);
    }
  }

  bool valid() const { return nt_ != nullptr; }
  const IMAGE_DATA_DIRECTORY& directory(int entry) const { return nt_->OptionalHeader.DataDirectory[entry]; }

  // What lies at the image's address `rva`, when the file holds all of it.
  template <class T>
  const T* at_address(DWORD rva) const {
    for (const IMAGE_SECTION_HEADER& s : sections_) {
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData) {
        return at<T>(s.PointerToRawData + (rva - s.VirtualAddress));
      }
    }
    return nullptr;
  }

  std::optional<std::string> text_at(DWORD rva) const {
    const char* start = at_address<char>(rva);
    if (!start) return std::nullopt;
    const char* end = std::find(start, bytes_.data() + bytes_.size(), '\0');
    if (end == bytes_.data() + bytes_.size()) return std::nullopt;
    return std::string(start, end);
  }

  // The calls imported at load time by name, per library (the library's name in lower case);
  // those imported by number as "#" and the number.
  std::map<std::string, std::set<std::string>> imports() const {
    std::map<std::string, std::set<std::string>> out;
    const IMAGE_DATA_DIRECTORY& d = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    for (DWORD at = d.VirtualAddress; d.VirtualAddress != 0; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto* entry = at_address<IMAGE_IMPORT_DESCRIPTOR>(at);
      if (!entry || entry->Name == 0) break;
      std::string library = text_at(entry->Name).value_or("?");
      std::transform(library.begin(), library.end(), library.begin(), [](char c) { return std::tolower(c); });
      std::set<std::string>& calls = out[library];
      const DWORD thunks = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
      for (DWORD t = thunks;; t += sizeof(IMAGE_THUNK_DATA64)) {
        const auto* thunk = at_address<IMAGE_THUNK_DATA64>(t);
        if (!thunk || thunk->u1.AddressOfData == 0) break;
        if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) {
          calls.insert("#" + std::to_string(IMAGE_ORDINAL64(thunk->u1.Ordinal)));
        } else {
          const DWORD hint_at = static_cast<DWORD>(thunk->u1.AddressOfData);
          calls.insert(text_at(hint_at + offsetof(IMAGE_IMPORT_BY_NAME, Name)).value_or("?"));
        }
      }
    }
    return out;
  }

 private:
  template <class T>
  const T* at(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(bytes_.data() + offset);
  }

  std::vector<char> bytes_;
  const IMAGE_NT_HEADERS64* nt_ = nullptr;
  std::vector<IMAGE_SECTION_HEADER> sections_;
};

class ExecutableImage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(image_.valid()) << launcher_image() << " is no 64-bit PE image"; }
  Image image_{launcher_image()};
};

// Calls that Windows 7 SP1 lacks. The launcher must start there (and on Windows 8 and 8.1)
// far enough to tell the player that the system is not supported: an image that imports one
// of them is refused by the loader with a message of its own before any of the launcher
// runs. Where the launcher wants such a call, it looks it up at run time. Each is named
// with the Windows that first has it.
const std::map<std::string, std::string> kNewerThanTheOldestWindows = {
    // user32: the per-monitor DPI of a window (Windows 10 1607, 1703)
    {"AdjustWindowRectExForDpi", "Windows 10 1607"},
    {"GetDpiForSystem", "Windows 10 1607"},
    {"GetDpiForWindow", "Windows 10 1607"},
    {"GetSystemMetricsForDpi", "Windows 10 1607"},
    {"SystemParametersInfoForDpi", "Windows 10 1607"},
    {"EnableNonClientDpiScaling", "Windows 10 1607"},
    {"SetThreadDpiAwarenessContext", "Windows 10 1607"},
    {"GetThreadDpiAwarenessContext", "Windows 10 1607"},
    {"GetWindowDpiAwarenessContext", "Windows 10 1607"},
    {"GetAwarenessFromDpiAwarenessContext", "Windows 10 1607"},
    {"AreDpiAwarenessContextsEqual", "Windows 10 1607"},
    {"SetProcessDpiAwarenessContext", "Windows 10 1703"},
    // shcore (the whole library is new in Windows 8.1)
    {"GetDpiForMonitor", "Windows 8.1"},
    {"SetProcessDpiAwareness", "Windows 8.1"},
    {"GetProcessDpiAwareness", "Windows 8.1"},
    // kernel32 and kernelbase, as run-time libraries built for newer targets use them
    {"GetSystemTimePreciseAsFileTime", "Windows 8"},
    {"CreateFile2", "Windows 8"},
    {"CopyFile2", "Windows 8"},
    {"GetCurrentThreadStackLimits", "Windows 8"},
    {"WaitOnAddress", "Windows 8"},
    {"WakeByAddressSingle", "Windows 8"},
    {"WakeByAddressAll", "Windows 8"},
    {"SetDefaultDllDirectories", "Windows 8"},
    {"AddDllDirectory", "Windows 8"},
    {"GetOverlappedResultEx", "Windows 8"},
    {"SetThreadDescription", "Windows 10 1607"},
    {"GetThreadDescription", "Windows 10 1607"},
};

// Libraries that Windows 7 SP1 does not have at all.
const std::set<std::string> kLibrariesNewerThanTheOldestWindows = {"shcore.dll", "api-ms-win-core-synch-l1-2-0.dll",
                                                                   "api-ms-win-core-path-l1-1-0.dll",
                                                                   "api-ms-win-core-winrt-l1-1-0.dll",
                                                                   "api-ms-win-core-winrt-string-l1-1-0.dll"};

TEST_F(ExecutableImage, ImportsNothingTheOldestWindowsLacks) {
  const auto imports = image_.imports();
  ASSERT_TRUE(imports.count("kernel32.dll")) << "no import table read";
  std::vector<std::string> newer;
  for (const auto& [library, calls] : imports) {
    if (kLibrariesNewerThanTheOldestWindows.count(library)) newer.push_back(library + " (the whole library)");
    for (const std::string& call : calls) {
      if (auto it = kNewerThanTheOldestWindows.find(call); it != kNewerThanTheOldestWindows.end()) {
        newer.push_back(library + "!" + call + " (" + it->second + ")");
      }
    }
  }
  EXPECT_EQ(newer, std::vector<std::string>{});
}

// DependentLoadFlags of the load configuration: LOAD_LIBRARY_SEARCH_SYSTEM32.
TEST_F(ExecutableImage, TakesTheLibrariesItImportsFromTheSystemFolderOnly) {
  const IMAGE_DATA_DIRECTORY& d = image_.directory(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG);
  ASSERT_NE(d.VirtualAddress, 0u) << "no load configuration directory";
  const auto* config = image_.at_address<IMAGE_LOAD_CONFIG_DIRECTORY64>(d.VirtualAddress);
  ASSERT_NE(config, nullptr);
  // The record's own size says which of its fields Windows reads; it must reach past the flags.
  constexpr DWORD kFlagsEnd = 0x50;
  EXPECT_GE(config->Size, kFlagsEnd);
  EXPECT_EQ(d.Size, config->Size);
  // mingw-w64's header names the field Reserved1.
  EXPECT_EQ(config->Reserved1, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The libraries this is about: not among the system's known libraries, and so looked for
  // in the executable's folder first without the flag.
  const auto imports = image_.imports();
  for (const char* library : {"bcrypt.dll", "crypt32.dll", "iphlpapi.dll"}) {
    EXPECT_TRUE(imports.count(library)) << library;
  }
}

}  // namespace

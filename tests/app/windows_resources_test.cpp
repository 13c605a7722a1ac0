// The resources of the launcher's Windows executable (src/app/windows, added by
// cmake/WindowsResources.cmake), read back from a built file the way Windows reads them: the
// icon group through the resource loader, the version block through the version API, the
// application manifest through an activation context made from the file (Windows' own
// manifest reader), and the program's subsystem from its header. The file is a GUI program
// built with those resources beside the test executables.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "api_client/detail/skin_png.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"
#include "shell/app_config.hpp"
#include "ui_config/embedded_pages.hpp"
#include "windows_resources_expected.hpp"

namespace zorvanel::app {
namespace {

namespace stdfs = std::filesystem;
namespace expected = test::windows_resources;

stdfs::path resources_file() {
  auto exe = platform::executable_path();
  return exe ? exe->parent_path() / expected::kFile : stdfs::path(expected::kFile);
}

// The file loaded as data: its resources readable, nothing of it run.
class DataModule {
 public:
  explicit DataModule(const stdfs::path& file)
      : module_(LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~DataModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;

  HMODULE get() const { return module_; }
  // The bytes of a resource; empty when there is none.
  std::span<const std::uint8_t> resource(LPCWSTR type, WORD id) const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return {};
    return {static_cast<const std::uint8_t*>(data), SizeofResource(module_, found)};
  }

 private:
  HMODULE module_;
};

#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

std::uint32_t big_endian(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(ExecutableResources, TheIconGroupHoldsSixPngImagesInOrder) {
  DataModule file(resources_file());
  ASSERT_NE(file.get(), nullptr) << "cannot load " << path_to_text(resources_file()) << ": " << GetLastError();

  // The first icon group is the one Explorer shows for the file.
  std::vector<ULONG_PTR> groups;
  EnumResourceNamesW(
      file.get(), RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
        reinterpret_cast<std::vector<ULONG_PTR>*>(list)->push_back(reinterpret_cast<ULONG_PTR>(name));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.front(), 32512u);

  const auto group = file.resource(RT_GROUP_ICON, 32512);
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  const std::array<int, 6> sizes = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(header.count, sizes.size());
  ASSERT_EQ(group.size(), sizeof header + sizes.size() * sizeof(GroupIconEntry));

  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int size = sizes[i];
    SCOPED_TRACE(size);
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    EXPECT_EQ(entry.width, size == 256 ? 0 : size);
    EXPECT_EQ(entry.height, size == 256 ? 0 : size);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bit_count, 32);

    // A PNG of that size, 8 bits per channel with alpha (32-bit colour).
    const auto image = file.resource(RT_ICON, entry.id);
    ASSERT_EQ(image.size(), entry.bytes);
    ASSERT_GE(image.size(), 26u);
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(big_endian(image, 16), static_cast<std::uint32_t>(size));
    EXPECT_EQ(big_endian(image, 20), static_cast<std::uint32_t>(size));
    EXPECT_EQ(image[24], 8);  // bit depth
    EXPECT_EQ(image[25], 6);  // RGBA
    auto decoded = api_client::decode_png_rgba(image);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(size));
    if (size == 32) {
      // The default window icon of the configuration has the same pixels.
      const auto window_icon = shell::builtin_window_icon().rgba;
      EXPECT_TRUE(std::equal(decoded->pixels.begin(), decoded->pixels.end(), window_icon.begin(), window_icon.end()));
    }
  }
}

// A text of the version block's string table, as UTF-8; "<none>" when it is missing.
std::string version_string(const std::vector<char>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || value == nullptr) return "<none>";
  std::wstring_view text(static_cast<const wchar_t*>(value), length);
  if (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
  return platform::windows_form::narrow(text);
}

TEST(ExecutableResources, TheVersionBlockNamesTheProductItsVersionAndItsMaker) {
  const stdfs::path path = resources_file();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  auto config = shell::build_app_config(ui_config::embedded_pages());
  ASSERT_TRUE(config.ok()) << config.error();
  const shell::SemanticVersion& version = config->version;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD most = (version.major << 16) | version.minor;
  const DWORD least = version.patch << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, most);
  EXPECT_EQ(fixed->dwFileVersionLS, least);
  EXPECT_EQ(fixed->dwProductVersionMS, most);
  EXPECT_EQ(fixed->dwProductVersionLS, least);
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // One translation: language neutral, Unicode.
  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  struct Entry {
    const wchar_t* name;
    std::string value;
  };
  const Entry entries[] = {
      {L"FileDescription", config->product_name}, {L"ProductName", config->product_name},
      {L"FileVersion", version.text()},           {L"ProductVersion", version.text()},
      {L"CompanyName", expected::kCompanyName},   {L"LegalCopyright", expected::kLegalCopyright},
  };
  for (const Entry& e : entries)
    EXPECT_EQ(version_string(block, e.name), e.value) << platform::windows_form::narrow(e.name);
}

// An activation context made from the file's manifest, as Windows makes one when it starts
// the program.
class ManifestContext {
 public:
  explicit ManifestContext(const stdfs::path& file) : path_(file.wstring()) {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path_.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);  // the manifest a process starts with
    context_ = CreateActCtxW(&request);
  }
  ~ManifestContext() {
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }
  ManifestContext(const ManifestContext&) = delete;
  ManifestContext& operator=(const ManifestContext&) = delete;

  bool ok() const { return context_ != INVALID_HANDLE_VALUE; }
  // A setting of the manifest's windowsSettings in the namespace given (nullptr: the 2005
  // one); "<none>" when it is not set.
  std::string setting(const wchar_t* name_space, const wchar_t* name) const {
    wchar_t buffer[256];
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context_, name_space, name, buffer, 256, &written) || written == 0) return "<none>";
    return platform::windows_form::narrow(std::wstring_view(buffer, written - 1));
  }
  // One block of the context's information.
  std::vector<char> query(ULONG what, DWORD* index = nullptr) const {
    std::vector<char> out(8192);
    SIZE_T written = 0;
    if (!QueryActCtxW(0, context_, index, what, out.data(), out.size(), &written)) return {};
    out.resize(written);
    return out;
  }

 private:
  std::wstring path_;
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

// The operating systems the manifest declares: the GUIDs of the compatibility block's
// entries of the operating-system kind. The entries come in the layout of the system that
// answers: GUID and kind, and on newer systems the highest version tested after them.
std::vector<GUID> supported_systems(const std::vector<char>& info) {
  std::vector<GUID> systems;
  if (info.size() < sizeof(DWORD)) return systems;
  DWORD count = 0;
  std::memcpy(&count, info.data(), sizeof count);
  if (count == 0) return systems;
  const std::size_t offset = info.size() == 8 + count * 32u ? 8 : 4;
  const std::size_t stride = offset == 8 ? 32 : 20;
  for (DWORD i = 0; i < count && offset + (i + 1) * stride <= info.size(); ++i) {
    const char* element = info.data() + offset + i * stride;
    GUID id;
    DWORD kind = 0;
    std::memcpy(&id, element, sizeof id);
    std::memcpy(&kind, element + sizeof id, sizeof kind);
    if (kind == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) systems.push_back(id);
  }
  return systems;
}

TEST(ExecutableResources, TheManifestAsWindowsReadsIt) {
  ManifestContext manifest(resources_file());
  ASSERT_TRUE(manifest.ok()) << "no activation context from the manifest: " << GetLastError();

  // Per-monitor DPI awareness: version 2 where the system has it, else version 1.
  EXPECT_EQ(manifest.setting(nullptr, L"dpiAware"), "true/pm");
  EXPECT_EQ(manifest.setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
            "PerMonitorV2, PerMonitor");
  // No code page of its own: the game's output is read in the system's (see
  // cmake/WindowsResources.cmake).
  EXPECT_EQ(manifest.setting(L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage"), "<none>");

  // Windows 10 and 11.
  const GUID windows_10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  const auto systems = supported_systems(manifest.query(CompatibilityInformationInActivationContext));
  ASSERT_EQ(systems.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(systems[0], windows_10));

  // Run as the user who starts it.
  const auto run_level = manifest.query(RunlevelInformationInActivationContext);
  ASSERT_EQ(run_level.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level;
  std::memcpy(&level, run_level.data(), sizeof level);
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);

  // The program's own assembly with the launcher's version, and version 6 of the common
  // controls (the system's own build of it).
  auto config = shell::build_app_config(ui_config::embedded_pages());
  ASSERT_TRUE(config.ok()) << config.error();
  const auto details = manifest.query(ActivationContextDetailedInformation);
  ASSERT_GE(details.size(), sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION));
  ACTIVATION_CONTEXT_DETAILED_INFORMATION detail;
  std::memcpy(&detail, details.data(), sizeof detail);
  std::vector<std::string> assemblies;
  for (DWORD i = 1; i <= detail.ulAssemblyCount; ++i) {
    const auto info = manifest.query(AssemblyDetailedInformationInActivationContext, &i);
    ASSERT_GE(info.size(), sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION));
    ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION assembly;
    std::memcpy(&assembly, info.data(), sizeof assembly);
    assemblies.push_back(assembly.lpAssemblyEncodedAssemblyIdentity == nullptr
                             ? std::string()
                             : platform::windows_form::narrow(assembly.lpAssemblyEncodedAssemblyIdentity));
  }
  ASSERT_EQ(assemblies.size(), 2u);
  EXPECT_TRUE(assemblies[0].starts_with("Zorvanel.Launcher,")) << assemblies[0];
  EXPECT_NE(assemblies[0].find("version=\"" + config->version.text() + ".0\""), std::string::npos) << assemblies[0];
  EXPECT_TRUE(assemblies[1].starts_with("Microsoft.Windows.Common-Controls,")) << assemblies[1];
  EXPECT_NE(assemblies[1].find("version=\"6.0."), std::string::npos) << assemblies[1];
}

TEST(ExecutableResources, ItIsAGuiProgram) {
  std::ifstream in(resources_file(), std::ios::binary);
  ASSERT_TRUE(in);
  IMAGE_DOS_HEADER dos{};
  in.read(reinterpret_cast<char*>(&dos), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt{};
  in.seekg(dos.e_lfanew);
  in.read(reinterpret_cast<char*>(&nt), sizeof nt);
  ASSERT_TRUE(in);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace zorvanel::app
#endif  // _WIN32

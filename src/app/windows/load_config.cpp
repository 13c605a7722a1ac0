// The load configuration of the launcher's executable. It sets one field: DependentLoadFlags,
// LOAD_LIBRARY_SEARCH_SYSTEM32, so that Windows takes the libraries the executable imports
// from the system folder only. Without it, an imported library that is not one of the
// system's known libraries (bcrypt, CRYPT32, IPHLPAPI, MSWSOCK) is looked for in the
// executable's own folder first, where a file of that name lying in the folder the launcher
// was unpacked into (Downloads) would be loaded at start. Windows reads the field from
// Windows 10 1607 on; older systems ignore it.
//
// The other fields stay zero: no security cookie for the loader to set (the runtime sets
// its own), no control-flow guard, no table of exception handlers (x64 has none). The image's
// load configuration directory is pointed at this record after the link
// (cmake/WindowsImage.cmake), by its linker name.
#include <windows.h>

#include <cstddef>

// mingw-w64's header still names the field Reserved1.
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1) == 0x4E, "DependentLoadFlags");
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64) == 112);

extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
alignas(8) __attribute__((used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
}

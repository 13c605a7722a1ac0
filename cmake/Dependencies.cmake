# The libraries the launcher links, found once for every project that builds with them (the
# top level, tests/windows/deps). On Windows they come from the prefix of
# scripts/windows-deps.sh (-DZORVANEL_MINGW_PREFIX=..., see cmake/toolchains), where there is
# no GTK, WebKitGTK, GIO or X11: those are the Linux shell's and the Linux platform form's.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
if(WIN32)
  if(NOT ZORVANEL_MINGW_PREFIX)
    message(FATAL_ERROR "ZORVANEL_MINGW_PREFIX is not set: the Windows build takes its libraries from "
                        "the prefix that scripts/windows-deps.sh prints")
  endif()
  # The Windows headers in their wide-character form, from Windows 10's set of calls.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # Asio's sockets.
  set(ZL_SOCKET_LIBS -lws2_32 -lmswsock)
else()
  pkg_check_modules(WK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  find_package(X11 REQUIRED)
  set(ZL_SOCKET_LIBS)
endif()

# The resources of the launcher's Windows executable, compiled by the mingw resource compiler
# (CMAKE_RC_COMPILER of cmake/toolchains/mingw-w64-x86_64.cmake) from src/app/windows/:
#
# - the icon group 32512: icons/icon.ico as tools/make_icons.py draws it, six 32-bit PNG
#   images of 32, 16, 24, 48, 64 and 256 pixels, in this order (its 32-pixel image has the
#   pixels of icons/32x32.png, the default window icon);
# - the version block (cmake/VersionStamp.cmake, src/app/windows/zorvanel-version.rc.in):
#   FileDescription and ProductName "Zorvanel Launcher", FileVersion and ProductVersion the
#   build setting ZORVANEL_VERSION (fixed versions with a fourth number 0), an application for
#   32-bit Windows on NT, one translation (language neutral, Unicode), and the build settings
#   ZORVANEL_COMPANY_NAME and ZORVANEL_LEGAL_COPYRIGHT as CompanyName and LegalCopyright (any
#   UTF-8 text);
# - the application manifest: Windows 10 and 11 supported, per-monitor DPI awareness (v2,
#   else v1), version 6 of the common controls, run as the user who starts it.
#
# The manifest sets no active code page. The launcher passes every file name, argument and
# environment value to Windows in UTF-16 and converts it from UTF-8 itself, so the ANSI code
# page decides none of them; what it does decide is how the game's output is read: Java
# writes to a pipe in the system's ANSI code page, which the launcher takes from GetACP(), and
# a UTF-8 code page of the launcher's own would make it read a Russian system's cp1251 lines
# as UTF-8.
#
#   zorvanel_windows_resources(<target>)
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/VersionStamp.cmake)

# Also the resource compiler of zorvanel_version_stamp().
enable_language(RC)

set(ZL_WINDOWS_RESOURCES_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../src/app/windows)
cmake_path(NORMAL_PATH ZL_WINDOWS_RESOURCES_SOURCE)
set(ZL_WINDOWS_ICON ${CMAKE_CURRENT_LIST_DIR}/../icons/icon.ico)
cmake_path(NORMAL_PATH ZL_WINDOWS_ICON)

function(zorvanel_windows_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  zl_version_block(${dir} "${ZORVANEL_VERSION}")
  set(ZL_RES_VERSION_DOTS "${ZORVANEL_VERSION}.0")
  zl_resource_string(ZL_RES_ICON "${ZL_WINDOWS_ICON}")
  zl_resource_string(ZL_RES_MANIFEST "${dir}/zorvanel-launcher.manifest")
  set(ZL_RES_VERSION_SCRIPT "${dir}/zorvanel-version.rc")
  configure_file(${ZL_WINDOWS_RESOURCES_SOURCE}/zorvanel-launcher.manifest.in ${dir}/zorvanel-launcher.manifest @ONLY)
  configure_file(${ZL_WINDOWS_RESOURCES_SOURCE}/zorvanel-launcher.rc.in ${dir}/zorvanel-launcher.rc @ONLY)
  # The compiler reads the icon, the manifest and the version block: a change of any builds
  # the script again.
  set_source_files_properties(${dir}/zorvanel-launcher.rc PROPERTIES
    OBJECT_DEPENDS "${ZL_WINDOWS_ICON};${dir}/zorvanel-launcher.manifest;${dir}/zorvanel-version.rc")
  target_sources(${target} PRIVATE ${dir}/zorvanel-launcher.rc)
endfunction()

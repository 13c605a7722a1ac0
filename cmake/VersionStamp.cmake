# The version an executable built from this tree carries in its file, where the self-updater
# reads it from a downloaded release without running it (platform::executable_version):
#
# - on Windows the version block (src/app/windows/zorvanel-version.rc.in): FILEVERSION and
#   PRODUCTVERSION the version with a fourth number 0, FileVersion and ProductVersion its
#   text, with the build settings ZORVANEL_COMPANY_NAME and ZORVANEL_LEGAL_COPYRIGHT;
# - on Linux an ELF note of owner "Zorvanel" and type 1 holding the version text
#   (src/app/linux/version_note.cpp.in).
#
# The launcher is stamped with ZORVANEL_VERSION (on Windows through
# zorvanel_windows_resources, whose script includes the same block); the self-updater's tests
# stamp small programs with other versions, so that they serve real releases of this tree.
#
#   zl_check_version(<version> <what>)           major.minor.patch, each at most 65535
#   zorvanel_version_stamp(<target> <version>)
include_guard(GLOBAL)

set(ZL_VERSION_STAMP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../src/app)
cmake_path(NORMAL_PATH ZL_VERSION_STAMP_SOURCES)

function(zl_check_version version what)
  if(NOT version MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "${what} '${version}' is not major.minor.patch (decimal numbers without leading zeros)")
  endif()
  foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "${what} '${version}': each number must be at most 65535 (a Windows version block's)")
    endif()
  endforeach()
endfunction()

# <text> as the inside of a resource script's string: a '\' begins an escape there and a '"'
# is written twice.
function(zl_resource_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes the version block of <version> into <dir>/zorvanel-version.rc.
function(zl_version_block dir version)
  zl_check_version("${version}" "version")
  string(REPLACE "." "," commas "${version}")
  set(ZL_RES_VERSION "${version}")
  set(ZL_RES_VERSION_COMMAS "${commas},0")
  zl_resource_string(ZL_RES_COMPANY "${ZORVANEL_COMPANY_NAME}")
  zl_resource_string(ZL_RES_LEGAL "${ZORVANEL_LEGAL_COPYRIGHT}")
  configure_file(${ZL_VERSION_STAMP_SOURCES}/windows/zorvanel-version.rc.in ${dir}/zorvanel-version.rc @ONLY)
endfunction()

function(zorvanel_version_stamp target version)
  zl_check_version("${version}" "zorvanel_version_stamp(${target}): the version")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-version)
  if(WIN32)
    zl_version_block(${dir} "${version}")
    file(CONFIGURE OUTPUT ${dir}/version-only.rc
         CONTENT "#pragma code_page(65001)\n#include <winresrc.h>\n#include \"${dir}/zorvanel-version.rc\"\n")
    set_source_files_properties(${dir}/version-only.rc PROPERTIES OBJECT_DEPENDS ${dir}/zorvanel-version.rc)
    target_sources(${target} PRIVATE ${dir}/version-only.rc)
  else()
    set(ZL_STAMP_VERSION "${version}")
    configure_file(${ZL_VERSION_STAMP_SOURCES}/linux/version_note.cpp.in ${dir}/version_note.cpp @ONLY)
    target_sources(${target} PRIVATE ${dir}/version_note.cpp)
  endif()
endfunction()

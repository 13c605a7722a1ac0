# zorvanel_windows_package(<target>): puts beside the Windows executable what it ships with:
# the SDK's WebView2Loader.dll, which the host loads at start from the executable's folder,
# and THIRD-PARTY-NOTICES.txt with the WebView2 SDK's licence text (the loader is
# distributed under it) and the copyright and licence texts of the libraries linked into
# the executable, as Debian's packages of them carry them (/usr/share/doc/<package>/copyright;
# the Windows build compiles the same sources, OpenSSL from Debian 13's newer release under
# the same licence). The resources of the executable (icon group, version block,
# manifest) come from zorvanel_windows_resources() when the project has it.

# Linked into the executable: "name|Debian package whose copyright file covers it".
set(ZL_WINDOWS_LINKED_LIBRARIES
  "OpenSSL|libssl-dev"
  "curl (libcurl)|libcurl4-openssl-dev"
  "zlib|zlib1g"
  "xz (liblzma)|liblzma5"
  "libarchive|libarchive13"
  "libpng|libpng16-16"
  "Brotli|libbrotli1"
  "{fmt}|libfmt9"
  "spdlog|libspdlog1.10"
  "JSON for Modern C++ (nlohmann/json)|nlohmann-json3-dev"
  "Asio|libasio-dev"
  "the mingw-w64 runtime and winpthreads|mingw-w64-x86-64-dev"
  "the GCC runtime libraries (libgcc, libstdc++)|gcc-mingw-w64-base")

function(zl_linked_library_notices out)
  set(text "")
  foreach(entry ${ZL_WINDOWS_LINKED_LIBRARIES})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 package)
    set(copyright "/usr/share/doc/${package}/copyright")
    if(NOT EXISTS "${copyright}")
      message(FATAL_ERROR "${copyright} is missing: the notices of ${name}, which the Windows "
                          "executable links, come from Debian's package ${package} (scripts/install-deps.sh)")
    endif()
    file(READ "${copyright}" licence)
    string(LENGTH "${name}" width)
    string(REPEAT "-" ${width} rule)
    string(APPEND text "${name}\n${rule}\n\n${licence}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(zorvanel_windows_package target)
  set(sdk "${ZORVANEL_WEBVIEW2_SDK}")
  file(READ "${sdk}/.complete" sdk_id)
  string(REGEX REPLACE " sha256.*" "" sdk_id "${sdk_id}")
  string(STRIP "${sdk_id}" sdk_id)
  file(READ "${sdk}/LICENSE.txt" licence)
  set(notices "${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
  zl_linked_library_notices(linked)
  file(WRITE "${notices}.in"
    "Third-party software distributed with zorvanel-launcher.exe\n"
    "============================================================\n\n"
    "WebView2Loader.dll, from the NuGet package ${sdk_id} (the WebView2 SDK)\n"
    "-----------------------------------------------------------------------\n\n"
    "${licence}\n"
    "Libraries linked into zorvanel-launcher.exe\n"
    "===========================================\n\n"
    "${linked}")
  configure_file("${notices}.in" "${notices}" COPYONLY)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${sdk}/x64/WebView2Loader.dll" "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${notices}" "$<TARGET_FILE_DIR:${target}>/THIRD-PARTY-NOTICES.txt"
    VERBATIM)
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsResources.cmake OPTIONAL)
  if(COMMAND zorvanel_windows_resources)
    zorvanel_windows_resources(${target})
  endif()
endfunction()

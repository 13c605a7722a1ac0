# zorvanel_windows_package(<target>): puts beside the Windows executable what it ships with:
# the SDK's WebView2Loader.dll, which the host loads at start from the executable's folder,
# and THIRD-PARTY-NOTICES.txt with the WebView2 SDK's licence text (the loader is
# distributed under it). The resources of the executable (icon group, version block,
# manifest) come from zorvanel_windows_resources() when the project has it.
function(zorvanel_windows_package target)
  set(sdk "${ZORVANEL_WEBVIEW2_SDK}")
  file(READ "${sdk}/.complete" sdk_id)
  string(REGEX REPLACE " sha256.*" "" sdk_id "${sdk_id}")
  string(STRIP "${sdk_id}" sdk_id)
  file(READ "${sdk}/LICENSE.txt" licence)
  set(notices "${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")
  file(WRITE "${notices}.in"
    "Third-party software distributed with zorvanel-launcher.exe\n"
    "============================================================\n\n"
    "WebView2Loader.dll, from the NuGet package ${sdk_id} (the WebView2 SDK)\n"
    "-----------------------------------------------------------------------\n\n"
    "${licence}\n")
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

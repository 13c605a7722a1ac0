# What scripts/launch.sh starts, written to launch.env in the build folder: the real
# launcher when the build names its servers; in a plain checkout, whose servers are the
# placeholders under .invalid, the launcher's test build against the stand-in world on
# 127.0.0.1 (tests/e2e), when the tests are built.
if(ZORVANEL_API_BASE_URL STREQUAL ZL_PLAIN_API_BASE_URL AND
   ZORVANEL_LAUNCHER_BASE_URL STREQUAL ZL_PLAIN_LAUNCHER_BASE_URL)
  set(ZL_SERVERS_CONFIGURED 0)
else()
  set(ZL_SERVERS_CONFIGURED 1)
endif()
if(ZORVANEL_BUILD_TESTS)
  set(ZL_STAND_IN_LAUNCHER "$<TARGET_FILE:zorvanel-launcher-e2e>")
  set(ZL_STAND_IN_WORLD "$<TARGET_FILE:zorvanel_e2e_play_world>")
else()
  set(ZL_STAND_IN_LAUNCHER "")
  set(ZL_STAND_IN_WORLD "")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/launch.env CONTENT
"# Written by CMake (cmake/Launch.cmake) for scripts/launch.sh.
servers_configured=${ZL_SERVERS_CONFIGURED}
launcher='$<TARGET_FILE:zorvanel-launcher>'
stand_in_launcher='${ZL_STAND_IN_LAUNCHER}'
stand_in_world='${ZL_STAND_IN_WORLD}'
")

# zorvanel_windows_load_config(<target>): the load configuration of src/app/windows/
# load_config.cpp in a Windows executable, which has Windows take the libraries the
# executable imports from the system folder only (DependentLoadFlags, see there). GNU ld of
# binutils 2.40 links the record but does not point the image's load configuration directory
# at it (it has no --dependent-load-flag either): after each link, windows_load_config.py
# does, with the record's address from the image's symbol table (CMAKE_NM).
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZL_LOAD_CONFIG_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../src/app/windows/load_config.cpp)
cmake_path(NORMAL_PATH ZL_LOAD_CONFIG_SOURCE)
set(ZL_LOAD_CONFIG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows_load_config.py)

function(zorvanel_windows_load_config target)
  target_sources(${target} PRIVATE ${ZL_LOAD_CONFIG_SOURCE})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${ZL_LOAD_CONFIG_SCRIPT} --nm ${CMAKE_NM} $<TARGET_FILE:${target}>
    COMMENT "Pointing the load configuration directory of ${target} at its record"
    VERBATIM)
endfunction()

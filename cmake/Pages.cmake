# The embedded pages: the page build (Vite in ui/ on the pinned Node.js, with the pages'
# settings in its environment) and the asset packer, which compresses the built files into a
# generated AssetTable source, the table of src/ui_config that the shell serves.
# Also generates the shell's start-up scripts and the default window icon.
#
# zorvanel_asset_table(OUTPUT file.cpp FUNCTION ns::name [DIRS dir...] [FILES /url=path...]
#                      [DEPENDS ...] [STRICT])
#   Generates an AssetTable function from folders and single files (tests use it for
#   their own probe pages).
#
# zorvanel_require_node()
#   Finds the pinned Node.js of tools/node (installed by scripts/install-deps.sh; Debian 12's
#   own Node is too old for the page tools) as ZORVANEL_NODE, or stops the configuration.

# The asset packer runs on the build machine. A cross build (the Windows one) takes a packer
# built for the host: the one named by ZORVANEL_ASSET_PACKER (e.g. the Linux build's), or else
# one built here from tools/ with the host's compiler and libraries.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(asset_packer ${PROJECT_SOURCE_DIR}/tools/asset_packer.cpp)
  target_link_libraries(asset_packer PRIVATE PkgConfig::BROTLI OpenSSL::Crypto PNG::PNG)
else()
  set(ZORVANEL_ASSET_PACKER "" CACHE FILEPATH "asset_packer built for the build machine (cross builds)")
  add_executable(asset_packer IMPORTED)
  if(ZORVANEL_ASSET_PACKER)
    set_target_properties(asset_packer PROPERTIES IMPORTED_LOCATION ${ZORVANEL_ASSET_PACKER})
  else()
    include(ExternalProject)
    set(ZL_HOST_TOOLS ${CMAKE_BINARY_DIR}/host-tools)
    # The host's own settings: nothing of the cross toolchain or its pkg-config folders.
    ExternalProject_Add(zorvanel_host_tools
      SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
      BINARY_DIR ${ZL_HOST_TOOLS}
      CMAKE_COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                    --unset=CC --unset=CXX ${CMAKE_COMMAND}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
      BUILD_BYPRODUCTS ${ZL_HOST_TOOLS}/asset_packer
      INSTALL_COMMAND "")
    set_target_properties(asset_packer PROPERTIES IMPORTED_LOCATION ${ZL_HOST_TOOLS}/asset_packer)
    add_dependencies(asset_packer zorvanel_host_tools)
  endif()
endif()

set(ZORVANEL_STARTUP_SCRIPTS
  ${PROJECT_SOURCE_DIR}/src/shell/scripts/bridge.js
  ${PROJECT_SOURCE_DIR}/src/shell/scripts/link_interceptor.js)
set(ZL_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ZL_GENERATED})

function(zorvanel_asset_table)
  cmake_parse_arguments(T "STRICT" "OUTPUT;FUNCTION" "DIRS;FILES;DEPENDS" ${ARGN})
  set(args pages --out ${T_OUTPUT} --function ${T_FUNCTION})
  set(deps asset_packer ${ZORVANEL_STARTUP_SCRIPTS} ${T_DEPENDS})
  foreach(d ${T_DIRS})
    list(APPEND args --dir ${d})
  endforeach()
  foreach(f ${T_FILES})
    list(APPEND args --file ${f})
    string(REGEX REPLACE "^[^=]*=" "" path "${f}")
    list(APPEND deps ${path})
  endforeach()
  foreach(s ${ZORVANEL_STARTUP_SCRIPTS})
    list(APPEND args --startup-script ${s})
  endforeach()
  if(T_STRICT)
    list(APPEND args --strict)
  endif()
  add_custom_command(OUTPUT ${T_OUTPUT}
    COMMAND asset_packer ${args}
    DEPENDS ${deps}
    COMMENT "Packing pages into ${T_OUTPUT}"
    VERBATIM)
endfunction()

add_custom_command(OUTPUT ${ZL_GENERATED}/startup_scripts.cpp
  COMMAND asset_packer scripts --out ${ZL_GENERATED}/startup_scripts.cpp
          --startup-script ${PROJECT_SOURCE_DIR}/src/shell/scripts/bridge.js
          --startup-script ${PROJECT_SOURCE_DIR}/src/shell/scripts/link_interceptor.js
  DEPENDS asset_packer ${ZORVANEL_STARTUP_SCRIPTS}
  VERBATIM)
add_custom_command(OUTPUT ${ZL_GENERATED}/window_icon.cpp
  COMMAND asset_packer icon --out ${ZL_GENERATED}/window_icon.cpp
          --png ${PROJECT_SOURCE_DIR}/icons/32x32.png
  DEPENDS asset_packer ${PROJECT_SOURCE_DIR}/icons/32x32.png
  VERBATIM)

function(zorvanel_require_node)
  find_program(ZORVANEL_NODE node HINTS ${PROJECT_SOURCE_DIR}/tools/node/node_modules/.bin NO_DEFAULT_PATH
    DOC "the Node.js that runs the page tools and the end-to-end tests")
  if(NOT ZORVANEL_NODE)
    message(FATAL_ERROR "The pinned Node.js (tools/node/node_modules/.bin/node) is not installed: "
                        "run scripts/install-deps.sh")
  endif()
endfunction()

set(ZL_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(ZORVANEL_BUILD_PAGES)
  zorvanel_require_node()
  set(ZL_UI_OUT ${CMAKE_BINARY_DIR}/ui-dist)
  # The pages' own files only: a recursive *.html would take in node_modules, which npm
  # rewrites on every install.
  file(GLOB_RECURSE ZL_UI_SOURCES CONFIGURE_DEPENDS ${ZL_UI_DIR}/src/* ${ZL_UI_DIR}/public/*)
  file(GLOB ZL_UI_PAGES CONFIGURE_DEPENDS ${ZL_UI_DIR}/*.html)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ZL_UI_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/CheckNodeModules.cmake
    COMMAND ${CMAKE_COMMAND} -E env
            "ZORVANEL_DEV_CHANNEL_USERS=${ZORVANEL_DEV_CHANNEL_USERS}"
            "ZORVANEL_SUPPORT_TELEGRAM_HANDLE=${ZORVANEL_SUPPORT_TELEGRAM_HANDLE}"
            "ZORVANEL_COMMUNITY_TELEGRAM_HANDLE=${ZORVANEL_COMMUNITY_TELEGRAM_HANDLE}"
            "ZORVANEL_API_BASE_URL=${ZORVANEL_API_BASE_URL}"
            "ZORVANEL_UI_OUT_DIR=${ZL_UI_OUT}"
            ${ZORVANEL_NODE} node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
    WORKING_DIRECTORY ${ZL_UI_DIR}
    DEPENDS ${ZL_UI_SOURCES} ${ZL_UI_PAGES} ${ZL_UI_DIR}/package.json ${ZL_UI_DIR}/package-lock.json
            ${ZL_UI_DIR}/vite.config.js ${ZL_UI_DIR}/page-settings.js
            ${PROJECT_SOURCE_DIR}/tools/node/package-lock.json
    COMMENT "Building the pages (vite build in ui/)"
    VERBATIM)
  set(ZL_PAGES_DEPENDS ${CMAKE_BINARY_DIR}/ui-dist.stamp)
else()
  # Without the page build, pages built earlier are packed as they are, and again whenever
  # those files change (the Linux build's pages, which a cross build takes, are rebuilt).
  set(ZORVANEL_PREBUILT_PAGES "${ZL_UI_DIR}/dist" CACHE PATH "built pages to embed when ZORVANEL_BUILD_PAGES is off")
  set(ZL_UI_OUT ${ZORVANEL_PREBUILT_PAGES})
  file(GLOB_RECURSE ZL_PAGES_DEPENDS CONFIGURE_DEPENDS ${ZORVANEL_PREBUILT_PAGES}/*)
endif()

zorvanel_asset_table(OUTPUT ${ZL_GENERATED}/embedded_pages.cpp FUNCTION zorvanel::ui_config::embedded_pages
  DIRS ${ZL_UI_OUT} DEPENDS ${ZL_PAGES_DEPENDS} STRICT)

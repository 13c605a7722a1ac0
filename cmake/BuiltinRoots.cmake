# The built-in root set (src/base/trusted_roots.hpp): the public root certificates of
# Debian's ca-certificates package, one PEM file each, compiled into the launcher as a
# generated source in the build folder. Only the package's own certificates are taken, never
# the machine's bundle (/etc/ssl/certs/ca-certificates.crt), which also holds whatever CAs
# the build machine's owner added locally.

set(ZORVANEL_ROOT_CERTIFICATES_DIR /usr/share/ca-certificates/mozilla CACHE PATH
  "folder of the root certificates built into the launcher, one PEM .crt file each")
file(GLOB ZL_ROOT_CERTIFICATES CONFIGURE_DEPENDS "${ZORVANEL_ROOT_CERTIFICATES_DIR}/*.crt")
if(NOT ZL_ROOT_CERTIFICATES)
  message(FATAL_ERROR "No root certificates (*.crt) in ${ZORVANEL_ROOT_CERTIFICATES_DIR}: the launcher's "
                      "built-in root set is made from Debian's ca-certificates package. Install it "
                      "(scripts/install-deps.sh) or name another folder with -DZORVANEL_ROOT_CERTIFICATES_DIR=...")
endif()

add_custom_command(OUTPUT ${ZL_GENERATED}/builtin_roots.cpp
  COMMAND ${CMAKE_COMMAND} -DDIR=${ZORVANEL_ROOT_CERTIFICATES_DIR} -DOUT=${ZL_GENERATED}/builtin_roots.cpp
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedRoots.cmake
  DEPENDS ${ZL_ROOT_CERTIFICATES} ${PROJECT_SOURCE_DIR}/cmake/EmbedRoots.cmake
  COMMENT "Embedding the root certificates of ${ZORVANEL_ROOT_CERTIFICATES_DIR}"
  VERBATIM)

# The pages' security policy: one line in ui/src/common/security-policy.txt, which the page
# tests' server reads as well, so that both send the same policy. Written into
# <binary dir>/generated/security_policy.hpp for the shell's configuration.
set(ZL_SECURITY_POLICY_FILE ${CMAKE_CURRENT_LIST_DIR}/../ui/src/common/security-policy.txt)
file(READ ${ZL_SECURITY_POLICY_FILE} ZL_SECURITY_POLICY)
string(STRIP "${ZL_SECURITY_POLICY}" ZL_SECURITY_POLICY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZL_SECURITY_POLICY_FILE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/security_policy.hpp.in ${CMAKE_BINARY_DIR}/generated/security_policy.hpp
  @ONLY)

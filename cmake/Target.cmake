# The build's target as the banner names it: operating system and
# architecture, such as linux/amd64 or windows/386.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" VORNA_TARGET_OS)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VORNA_TARGET_ARCH 386)
else()
  set(VORNA_TARGET_ARCH amd64)
endif()
set(VORNA_TARGET "${VORNA_TARGET_OS}/${VORNA_TARGET_ARCH}")
message(STATUS "vorna-pack target: ${VORNA_TARGET}")

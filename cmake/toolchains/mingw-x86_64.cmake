# Windows on x86-64: the same sources as the target, built so that the test
# suite can run under wine64 on machines without 32-bit support.
set(VORNA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

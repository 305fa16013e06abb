# The vorna-pack package: find_package(vorna-pack 1.0 CONFIG REQUIRED), then
# link vorna::pack. The libraries are static, so their dependencies come too.
include(CMakeFindDependencyMacro)
find_dependency(ZLIB)
find_dependency(Threads)
# core/text/str.h includes nlohmann/json.hpp. A cross build for Windows takes a
# copy of the host's headers, as the library's own build did.
if(CMAKE_CROSSCOMPILING AND WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/HostJsonHeaders.cmake)
else()
  find_dependency(nlohmann_json 3)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/vorna-pack-targets.cmake)

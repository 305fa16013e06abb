# The vorna-pack package: find_package(vorna-pack 1.1 CONFIG REQUIRED), then
# link vorna::pack. The libraries are static, so their dependencies come too:
# zlib and threads, nothing else.
include(CMakeFindDependencyMacro)
find_dependency(ZLIB)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/vorna-pack-targets.cmake)

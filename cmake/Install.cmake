# Installs the tool, the libraries an application reads and extracts packs
# with, the public headers, and the CMake package `vorna-pack`:
#
#   bin/vorna-pack
#   lib/libvorna_{core,deflate,zip,pack_format,pack_read,pack_extract}.a
#   include/vorna-pack/      the public headers, exactly that folder of the
#                            source tree
#   lib/cmake/vorna-pack/    config, version and target files
#
# vorna::pack is the C++ library, with no dependency but zlib and threads;
# vorna::pack_c is the C interface (below). Both put PREFIX/include on the
# include path, so that an application writes
# `#include <vorna-pack/pack_reader.h>` and no folder of the library's can
# shadow one of its own. Nothing else of the source tree is installed: the
# libraries' inner headers, the tool's own parts (vorna_tool, vorna_cli) and
# the writing side (vorna_pack_reuse, vorna_pack_write) stay out.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNA_INSTALL_PACKAGEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorna-pack)

# The libraries appear in the package as vorna::core, vorna::deflate,
# vorna::zip, vorna::pack_format, vorna::pack_read and vorna::pack_extract,
# linked to each other as in the build.
set(VORNA_LIBRARIES vorna_core vorna_deflate vorna_zip vorna_pack_format vorna_pack_read
                    vorna_pack_extract)
foreach(library IN LISTS VORNA_LIBRARIES)
  string(REPLACE "vorna_" "" export_name ${library})
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${export_name})
endforeach()
target_include_directories(vorna_core INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The public headers need C++17 only; the libraries themselves are C++20.
target_compile_features(vorna_core INTERFACE cxx_std_17)

# The one target an application names.
add_library(vorna_pack INTERFACE)
set_target_properties(vorna_pack PROPERTIES EXPORT_NAME pack)
target_link_libraries(vorna_pack INTERFACE vorna_pack_read vorna_pack_extract)

install(TARGETS vorna-pack)
install(TARGETS ${VORNA_LIBRARIES} vorna_pack EXPORT vorna-pack-targets)
install(DIRECTORY include/vorna-pack DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The C interface, target vorna::pack_c of the same package:
#   lib/libvorna-pack.so.1 (Linux), or bin/vorna-pack.dll with
#     lib/libvorna-pack.dll.a and lib/vorna-pack.lib (Windows)
#   lib/pkgconfig/vorna-pack.pc
if(VORNA_SHARED_LIBRARY)
  install(TARGETS vorna_pack_c EXPORT vorna-pack-targets)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/src/capi/vorna-pack.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(WIN32)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/src/capi/vorna-pack.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()

install(EXPORT vorna-pack-targets NAMESPACE vorna:: DESTINATION ${VORNA_INSTALL_PACKAGEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vorna-pack-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES cmake/vorna-pack-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vorna-pack-config-version.cmake
        DESTINATION ${VORNA_INSTALL_PACKAGEDIR})

# Installs the tool, the pack libraries with the headers an application
# includes, and the CMake package `vorna-pack`, whose target vorna::pack gives
# an application all it needs to read, extract and write packs, with no
# dependency but zlib and threads:
#
#   bin/vorna-pack
#   lib/libvorna_{core,deflate,zip,pack_format,pack_read,pack_extract,pack_reuse,pack_write}.a
#   include/vorna-pack/res/pack/{read/pack_reader,extract/extract,format/frame}.h
#   include/vorna-pack/core/{error,io,file_info,zoned_time}.h
#   include/vorna-pack/core/platform/os.h
#   lib/cmake/vorna-pack/    config, version and target files
#
# The headers sit one folder down, in include/vorna-pack, so that generic
# names such as core/ stay out of the prefix's include directory while
# `#include "res/pack/pack_reader.h"` keeps working. The tool's own parts
# (vorna_tool, vorna_cli) and the libraries' inner headers stay out.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vorna-pack)
set(VORNA_INSTALL_PACKAGEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorna-pack)

# The libraries appear in the package as vorna::core, vorna::deflate,
# vorna::zip and vorna::pack_format to vorna::pack_write, linked to each
# other as in the build.
set(VORNA_LIBRARIES vorna_core vorna_deflate vorna_zip vorna_pack_format vorna_pack_read
                    vorna_pack_extract vorna_pack_reuse vorna_pack_write)
foreach(library IN LISTS VORNA_LIBRARIES)
  string(REPLACE "vorna_" "" export_name ${library})
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${export_name})
endforeach()
target_include_directories(vorna_core INTERFACE $<INSTALL_INTERFACE:${VORNA_INSTALL_INCLUDEDIR}>)
# The headers use concepts and std::span: users compile as C++20 too.
target_compile_features(vorna_core INTERFACE cxx_std_20)

# The one target an application names.
add_library(vorna_pack INTERFACE)
set_target_properties(vorna_pack PROPERTIES EXPORT_NAME pack)
target_link_libraries(vorna_pack INTERFACE vorna_pack_read vorna_pack_extract vorna_pack_write)

install(TARGETS vorna-pack)
install(TARGETS ${VORNA_LIBRARIES} vorna_pack EXPORT vorna-pack-targets)
# The public headers, and those they include: each keeps its path below src.
set(VORNA_PUBLIC_HEADERS
  res/pack/read/pack_reader.h
  res/pack/extract/extract.h
  res/pack/format/frame.h
  core/error.h
  core/io/streams.h
  core/platform/file_info.h
  core/time/zoned_time.h
  core/platform/os.h
)
foreach(header IN LISTS VORNA_PUBLIC_HEADERS)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${VORNA_INSTALL_INCLUDEDIR}/${header_dir})
endforeach()

# The C interface, target vorna::pack_c of the same package:
#   include/vorna-pack/vorna_pack.h
#   lib/libvorna-pack.so.1 (Linux), or bin/vorna-pack.dll with
#     lib/libvorna-pack.dll.a and lib/vorna-pack.lib (Windows)
#   lib/pkgconfig/vorna-pack.pc
if(VORNA_SHARED_LIBRARY)
  install(TARGETS vorna_pack_c EXPORT vorna-pack-targets)
  install(FILES include/vorna-pack/vorna_pack.h include/vorna-pack/version.h
          DESTINATION ${VORNA_INSTALL_INCLUDEDIR})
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

/* version.h -- the version of the vorna-pack library, for C and C++ alike
 *
 * The library's version as this header was shipped with it. The CMake
 * package and the shared library take their version from here, so all
 * three always agree. A program that loads the C interface at run time can
 * compare VORNA_PACK_VERSION_NUMBER with vorna_pack_library_version().
 */
#ifndef VORNA_PACK_VERSION_H
#define VORNA_PACK_VERSION_H

#define VORNA_PACK_VERSION_MAJOR 1
#define VORNA_PACK_VERSION_MINOR 1
#define VORNA_PACK_VERSION_PATCH 0
/* 10000 * major + 100 * minor + patch: 10100 for 1.1.0. */
#define VORNA_PACK_VERSION_NUMBER \
  (VORNA_PACK_VERSION_MAJOR * 10000 + VORNA_PACK_VERSION_MINOR * 100 + VORNA_PACK_VERSION_PATCH)
#define VORNA_PACK_VERSION_STRING "1.1.0"

#endif /* VORNA_PACK_VERSION_H */

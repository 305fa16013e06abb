#pragma once

// Internal to the POSIX side of the OS layer, never installed: the helpers
// its files share. Every file of that side is compiled with 64-bit file
// offsets, sizes and times (see src/core/CMakeLists.txt), which the layout
// of `struct stat` below depends on.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/platform/file_info.h"

static_assert(sizeof(off_t) == 8, "the POSIX sources need 64-bit file offsets");
static_assert(sizeof(time_t) == 8, "the POSIX sources need 64-bit times");

namespace vorna::core::os {

// The error `operation` on `path` gives for the errno value `code`.
Error ErrnoError(std::string_view operation, std::string_view path, int code);

// The tool keeps "\" as its separator here too, so that packs are identical
// on every platform: paths turn "\" into "/" on their way to the OS and "/"
// into "\" on their way back.

// The OS form of a tool path, or an error for a path the OS cannot take.
Error ToNative(std::string_view operation, std::string_view path, std::string& native);

std::string FromNative(std::string_view native);

FileId IdOf(const struct stat& st);

FileInfo InfoOf(const struct stat& st, std::string_view path);

// The descriptor an open File or Directory keeps in its handle.
inline int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// Opens `native`, relative to the open directory `directory` unless it is
// absolute.
int OpenRetrying(const std::string& native, int flags, mode_t mode, int directory = AT_FDCWD);

}  // namespace vorna::core::os
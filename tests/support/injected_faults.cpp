// A library that tests preload into the tool (LD_PRELOAD) to make it meet
// what the test machine does not give it by itself. It stands in front of
// a few calls of the C library and zlib; the environment variable
// VORNA_TEST_FAULTS says which faults it injects, separated by commas:
//
//   no-unnamed-files   opening with O_TMPFILE fails with EOPNOTSUPP, as on
//                      file systems without unnamed files
//   worker-zlib        on any thread but the main one, setting up a zlib
//                      stream fails with Z_MEM_ERROR, as when memory runs
//                      out, and so does making one ready for new data
//
// Every other call goes on to the function it stands in front of.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Injected(const char* fault) {
  const char* list = std::getenv("VORNA_TEST_FAULTS");
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(fault);
  for (const char* at = list; (at = std::strstr(at, fault)) != nullptr; at += length) {
    if ((at == list || at[-1] == ',') && (at[length] == '\0' || at[length] == ',')) return true;
  }
  return false;
}

// The function `name` that this library stands in front of.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The mode argument of an open, present only when the flags call for it.
mode_t ModeArgument(int flags, va_list arguments) {
  const bool needed = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return needed ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

bool RefusedUnnamed(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE || !Injected("no-unnamed-files")) return false;
  errno = EOPNOTSUPP;
  return true;
}

int Open(const char* name, const char* path, int flags, mode_t mode) {
  if (RefusedUnnamed(flags)) return -1;
  return Next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

int OpenAt(const char* name, int directory, const char* path, int flags, mode_t mode) {
  if (RefusedUnnamed(flags)) return -1;
  return Next<int (*)(int, const char*, int, ...)>(name)(directory, path, flags, mode);
}

bool ZlibFailsHere() { return ::gettid() != ::getpid() && Injected("worker-zlib"); }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open("open64", path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt("openat64", directory, path, flags, mode);
}

int deflateInit2_(z_streamp stream, int level, int method, int window_bits, int memory_level,
                  int strategy, const char* version, int stream_size) {
  if (ZlibFailsHere()) return Z_MEM_ERROR;
  return Next<int (*)(z_streamp, int, int, int, int, int, const char*, int)>("deflateInit2_")(
      stream, level, method, window_bits, memory_level, strategy, version, stream_size);
}

int deflateReset(z_streamp stream) {
  if (ZlibFailsHere()) return Z_MEM_ERROR;
  return Next<int (*)(z_streamp)>("deflateReset")(stream);
}

int inflateInit2_(z_streamp stream, int window_bits, const char* version, int stream_size) {
  if (ZlibFailsHere()) return Z_MEM_ERROR;
  return Next<int (*)(z_streamp, int, const char*, int)>("inflateInit2_")(stream, window_bits,
                                                                          version, stream_size);
}

int inflateReset(z_streamp stream) {
  if (ZlibFailsHere()) return Z_MEM_ERROR;
  return Next<int (*)(z_streamp)>("inflateReset")(stream);
}

}  // extern "C"

/* vorna_pack.h -- the C interface of the vorna-pack reading library
 * version 1.1.0
 *
 * A pack is one file that holds a tree of resources (pages, style sheets,
 * images) and a version: the Unix time at which it was made. An application
 * reads a pack at run time and keeps its version, so that next time it reads
 * only a newer one.
 *
 *   vorna_pack *pack;
 *   if (vorna_pack_open("site.pack", held_version, &pack) != VORNA_PACK_OK) {
 *     fprintf(stderr, "%s\n", vorna_pack_last_error());   -- "no new contents"
 *     return;
 *   }
 *   size_t index;
 *   vorna_pack_entry entry;
 *   if (vorna_pack_find(pack, "css/site.css", &index) == VORNA_PACK_OK &&
 *       vorna_pack_entry_at(pack, index, &entry) == VORNA_PACK_OK) {
 *     void *data = malloc(entry.size);
 *     if (vorna_pack_read(pack, index, data, entry.size) == VORNA_PACK_OK) ...
 *   }
 *   held_version = vorna_pack_version(pack);
 *   vorna_pack_close(pack);
 *
 * Opening a pack checks its frame and reads its directory, and nothing else.
 * An entry's data is read when that entry is, and each read checks what it
 * delivers: the size, the CRC-32 and the Deflate data. A damaged entry fails
 * alone; the others stay readable.
 *
 * The interface is C99 and C++, and its binary interface is stable: within
 * one major version (VORNA_PACK_VERSION_MAJOR; on Linux the library is
 * libvorna-pack.so.1) functions are only added, and no function, type,
 * value or structure changes. A program built against this header runs with
 * any library of the same major version whose minor version is at least
 * this header's.
 *
 * The library writes nothing to the console, installs no signal handler and
 * needs no start-up call. No C++ exception, abort or exit leaves a function
 * of this interface: every failure comes back as a vorna_pack_status.
 *
 * Building: with pkg-config, `pkg-config --cflags --libs vorna-pack`; with
 * CMake, find_package(vorna-pack) and the target vorna::pack_c. Include the
 * header as <vorna-pack/vorna_pack.h>.
 *
 * Windows: the library is vorna-pack.dll, with libvorna-pack.dll.a for
 * mingw-w64 and vorna-pack.lib for MSVC. It needs no DLL that Windows does
 * not ship. Every function uses the __cdecl calling convention, which this
 * header states, so that a program compiled with another default (/Gz, /Gr)
 * still calls it rightly; the DLL exports the names undecorated
 * (vorna_pack_open), and on 32-bit x86 both import libraries resolve the
 * decorated __imp__vorna_pack_open to them.
 */
#ifndef VORNA_PACK_H
#define VORNA_PACK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* VORNA_PACK_CALL: the calling convention; VORNA_PACK_API: how a function
 * comes from the library. VORNA_PACK_BUILDING is for the library's own
 * build only. */
#if defined(_WIN32)
#  define VORNA_PACK_CALL __cdecl
#  if defined(VORNA_PACK_BUILDING)
#    define VORNA_PACK_API
#  else
#    define VORNA_PACK_API __declspec(dllimport)
#  endif
#else
#  define VORNA_PACK_CALL
#  if defined(VORNA_PACK_BUILDING) && defined(__GNUC__)
#    define VORNA_PACK_API __attribute__((visibility("default")))
#  else
#    define VORNA_PACK_API
#  endif
#endif

/* ---- Versions ---- */

/* VORNA_PACK_VERSION_MAJOR, _MINOR, _PATCH, _NUMBER and _STRING. */
#include <vorna-pack/version.h>

/* The VORNA_PACK_VERSION_NUMBER of the library loaded at run time, which may
 * be newer than this header. */
VORNA_PACK_API unsigned VORNA_PACK_CALL vorna_pack_library_version(void);

/* ---- Types ---- */

/* An open pack. Opaque: made by vorna_pack_open or vorna_pack_open_memory,
 * released by vorna_pack_close. */
typedef struct vorna_pack vorna_pack;

/* What a call did. The numbers are fixed and never change meaning; a later
 * version may add values after the last one. */
typedef enum vorna_pack_status {
  VORNA_PACK_OK = 0,
  /* The pack's version is not greater than the one held. */
  VORNA_PACK_NO_NEW_CONTENTS = 1,
  /* The file is no pack: its magic, trailer or version is wrong. */
  VORNA_PACK_NOT_A_PACK = 2,
  /* The pack's directory, or the entry read, fails a check. */
  VORNA_PACK_DAMAGED = 3,
  /* The system failed to open or read the file. Also a failure inside the
   * library that is neither the pack's nor the caller's (a zlib stream that
   * cannot start, say): the pack may be sound, and trying again may work. */
  VORNA_PACK_IO_ERROR = 4,
  /* No entry has the name asked for. */
  VORNA_PACK_NOT_FOUND = 5,
  /* The caller's mistake: a NULL pointer, an index out of range, a buffer
   * too small. */
  VORNA_PACK_INVALID_ARGUMENT = 6,
  /* Memory ran out. */
  VORNA_PACK_OUT_OF_MEMORY = 7
} vorna_pack_status;

/* One entry of a pack, as its directory describes it. */
typedef struct vorna_pack_entry {
  /* The name as stored, for instance "\\css\\site.css": the pack's bytes,
   * unconverted (UTF-8 in packs the tool makes), ending in a NUL byte, valid
   * until the pack is closed. The ZIP format lets a stored name hold a NUL
   * byte itself, which the tool never writes: such a name shows here only up
   * to that byte, and vorna_pack_entry_name gives it whole. */
  const char *name;
  /* The uncompressed size the directory records; reading proves it. */
  uint64_t size;
  /* When the file was last modified: seconds since 1970-01-01 00:00:00 UTC. */
  int64_t modified;
} vorna_pack_entry;

/* ---- Conventions ----
 *
 * Every function that returns a vorna_pack_status checks each pointer it is
 * given and returns VORNA_PACK_INVALID_ARGUMENT for a NULL one, except where
 * NULL is said to be allowed. Results are written through the pointers only
 * on success; a failed vorna_pack_open sets *pack to NULL.
 *
 * On failure the status says what kind of failure it was, and
 * vorna_pack_last_error() says it in words.
 *
 * Threads: every function may be called from several threads at once on one
 * pack, except vorna_pack_close, which must be the last call on a pack. */

/* ---- Opening and closing ---- */

/* Opens the pack file at `path_utf8` and keeps it open until
 * vorna_pack_close. The path is UTF-8 on every system (Windows included,
 * whatever its code page). As everywhere in this library, "\\" and "/" both
 * separate directories; on POSIX systems "\\" is taken as "/".
 *
 * `held_version` is the version of the contents the application already
 * holds (vorna_pack_version of the pack it read last time), or 0 when it
 * holds none. A pack whose version is not greater is refused, after reading
 * nothing but the frame.
 *
 * Returns VORNA_PACK_OK and sets *pack to the open pack, or sets *pack to
 * NULL and returns:
 *   VORNA_PACK_NO_NEW_CONTENTS  the pack is not newer: "no new contents"
 *   VORNA_PACK_NOT_A_PACK       the file is no pack: "no new contents" too,
 *                               as the tool words both
 *   VORNA_PACK_DAMAGED          the pack's directory cannot be read: the ZIP
 *                               reader's text, "zip: not a valid zip file"
 *                               for instance
 *   VORNA_PACK_IO_ERROR         "open PATH: " and the system's message, or
 *                               another system error
 *   VORNA_PACK_OUT_OF_MEMORY    "unpack failed"
 *   VORNA_PACK_INVALID_ARGUMENT `path_utf8` or `pack` is NULL */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_open(const char *path_utf8, int64_t held_version, vorna_pack **pack);

/* Opens the pack held in the `size` bytes at `data`: a pack built into the
 * program, say. The bytes are read in place, never copied, and must stay
 * unchanged until vorna_pack_close. `data` may be NULL when `size` is 0.
 * Fails as vorna_pack_open does, without its system errors. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_open_memory(const void *data, size_t size, int64_t held_version, vorna_pack **pack);

/* Closes `pack` and frees what it holds; its entries' names go with it.
 * NULL is allowed and does nothing. */
VORNA_PACK_API void VORNA_PACK_CALL vorna_pack_close(vorna_pack *pack);

/* ---- The pack and its entries ---- */

/* The pack's version: the Unix time at which it was made, always greater
 * than 0. Keep it and pass it as `held_version` next time. 0 for NULL. */
VORNA_PACK_API int64_t VORNA_PACK_CALL vorna_pack_version(const vorna_pack *pack);

/* The number of entries; 0 for NULL. */
VORNA_PACK_API size_t VORNA_PACK_CALL vorna_pack_count(const vorna_pack *pack);

/* Describes entry `index`, counted from 0 in the order of the pack's
 * directory, in *entry. VORNA_PACK_INVALID_ARGUMENT when `index` is not less
 * than vorna_pack_count(pack). */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_entry_at(const vorna_pack *pack, size_t index, vorna_pack_entry *entry);

/* The whole stored name of entry `index`: *name points to its *length bytes,
 * which are followed by a NUL byte and stay valid until the pack is closed.
 * Only a name that holds a NUL byte itself differs from what
 * vorna_pack_entry_at gives. VORNA_PACK_INVALID_ARGUMENT when `index` is out
 * of range. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_entry_name(const vorna_pack *pack, size_t index, const char **name, size_t *length);

/* Sets *index to the entry named `name`. "\\" and "/" are the same
 * separator, and a name without a leading one is found as if it had one:
 * "css/site.css" finds "\\css\\site.css". Otherwise the bytes must match
 * exactly: letter case matters. When several entries match, the last one
 * wins, as it would on disk. VORNA_PACK_NOT_FOUND, "not found: NAME", when
 * none does. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_find(const vorna_pack *pack, const char *name, size_t *index);

/* ---- Reading ---- */

/* Reads the whole content of entry `index` into the front of `buffer`, which
 * holds `capacity` bytes, at least the entry's size (vorna_pack_entry's
 * `size`). On VORNA_PACK_OK exactly that many bytes were written, and they
 * passed every check. `buffer` may be NULL when `capacity` is 0, which reads
 * an empty entry. Only the entry's own bytes in the file are read.
 *
 * On failure the first `size` bytes of `buffer` are undefined, and:
 *   VORNA_PACK_DAMAGED          the entry fails a check, with the text the
 *                               tool prints for it: "zip: checksum error",
 *                               "unexpected EOF", "flate: corrupt input
 *                               before offset N", ...
 *   VORNA_PACK_IO_ERROR         the file could not be read
 *   VORNA_PACK_OUT_OF_MEMORY    "unpack failed"
 *   VORNA_PACK_INVALID_ARGUMENT `pack` is NULL, `buffer` is NULL while
 *                               `capacity` is not 0, `index` is out of range
 *                               ("no entry INDEX: the pack has COUNT"), or
 *                               `capacity` is too small ("read NAME: the
 *                               buffer holds CAPACITY bytes, the entry SIZE"),
 *                               which is found before anything is read
 *
 * Several threads may read from one pack at once. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_read(vorna_pack *pack, size_t index, void *buffer, size_t capacity);

/* ---- Errors ---- */

/* The text of the last failure of a call on this thread, worded as the tool
 * words the same failure: "no new contents", "zip: checksum error",
 * "not found: css/missing.css". A successful call does not clear it; before
 * any failure it is "". Never NULL. The text belongs to the library and
 * stays as it is until a later call on this thread fails. */
VORNA_PACK_API const char *VORNA_PACK_CALL vorna_pack_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* VORNA_PACK_H */

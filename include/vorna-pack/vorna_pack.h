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
 * Entries too large to hold are read in pieces through a stream
 * (vorna_pack_stream_open), a whole pack is checked with vorna_pack_verify,
 * and vorna_pack_extract unpacks one to disk with the tool's guarantees.
 *
 * The library writes nothing to the console and needs no start-up call. It
 * leaves the process's signals alone: only vorna_pack_extract may handle
 * some while it runs, and it puts every disposition back before it returns.
 * No C++ exception, abort or exit leaves a function of this interface:
 * every failure comes back as a vorna_pack_status.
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

/* An open pack. Opaque: made by vorna_pack_open, vorna_pack_open_memory,
 * vorna_pack_open_reader or vorna_pack_open_w, released by
 * vorna_pack_close. */
typedef struct vorna_pack vorna_pack;

/* What a call did. The numbers are fixed and never change meaning; a later
 * version may add values after the last one. */
typedef enum vorna_pack_status {
  VORNA_PACK_OK = 0,
  /* The pack's version is not greater than the one held. */
  VORNA_PACK_NO_NEW_CONTENTS = 1,
  /* The file is no pack: it is too short for a pack's frame, or its magic,
   * trailer or version is wrong. vorna_pack_last_error() names the file and
   * the reason: "site.pack is not a pack: its magic is wrong". */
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
 * pack, except vorna_pack_close, which must be the last call on a pack. A
 * stream (vorna_pack_stream) is used by one thread at a time.
 *
 * Strings: every string the library hands out (vorna_pack_last_error(), an
 * entry's name, the texts given to callbacks) belongs to the library. A
 * caller reads it, copies it if it needs it longer, and never frees it. A
 * binding declares such a pointer as a plain pointer (IntPtr in C#, decoded
 * with Marshal.PtrToStringUTF8) rather than as its language's string type:
 * the C# marshaller frees a returned `string` and a `string` field of
 * vorna_pack_entry, which corrupts the library's memory. */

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
 *   VORNA_PACK_NOT_A_PACK       the file is no pack: "PATH is not a pack: "
 *                               and the reason, one of "it is shorter than
 *                               a pack's frame", "its magic is wrong", "its
 *                               trailer does not match its size" and "its
 *                               version is 0" (the tool itself prints "no
 *                               new contents" for this and the case above)
 *   VORNA_PACK_DAMAGED          the pack's directory cannot be read: the ZIP
 *                               reader's text, "zip: not a valid zip file"
 *                               for instance
 *   VORNA_PACK_IO_ERROR         "open PATH: " and the system's message, or
 *                               another system error; "open PATH: not a
 *                               regular file", at once, for a named pipe
 *                               or a device
 *   VORNA_PACK_OUT_OF_MEMORY    "unpack failed"
 *   VORNA_PACK_INVALID_ARGUMENT `path_utf8` or `pack` is NULL */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_open(const char *path_utf8, int64_t held_version, vorna_pack **pack);

/* Opens the pack held in the `size` bytes at `data`: a pack built into the
 * program, say. The bytes are read in place, never copied, and must stay
 * unchanged until vorna_pack_close. `data` may be NULL when `size` is 0.
 * Fails as vorna_pack_open does, without its system errors; the texts of
 * VORNA_PACK_NOT_A_PACK name the pack "the data" ("the data is not a pack:
 * its magic is wrong"). */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_open_memory(const void *data, size_t size, int64_t held_version, vorna_pack **pack);

/* Opens a pack that the application reads itself. read_at fills exactly `length`
 * bytes at `offset` of the pack and returns 0, or returns non-zero for a failure
 * (VORNA_PACK_IO_ERROR). It may be called from every thread that reads the pack,
 * at once, until vorna_pack_close. */
typedef int (VORNA_PACK_CALL *vorna_pack_read_at)(void *context, uint64_t offset,
                                                   void *buffer, size_t length);

/* Opens the pack of `size` bytes that `read_at` reads: a pack kept inside
 * the application's own container, say. `context` is handed to each call of
 * `read_at` as it is and must stay valid until vorna_pack_close. The library
 * asks only for bytes inside the `size` bytes, and never for none. A failed
 * read_at fails the call that needed the bytes with VORNA_PACK_IO_ERROR,
 * "read LENGTH bytes at OFFSET: the application's reader failed".
 * `held_version` and the other failures are those of vorna_pack_open; the
 * texts of VORNA_PACK_NOT_A_PACK name the pack "the data".
 * VORNA_PACK_INVALID_ARGUMENT when `read_at` or `pack` is NULL, or `size`
 * is above INT64_MAX. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_open_reader(vorna_pack_read_at read_at, void *context, uint64_t size,
                       int64_t held_version, vorna_pack **pack);

#if defined(_WIN32)
/* vorna_pack_open with a UTF-16 path. Windows only: the path as a Windows
 * program holds it, which the library turns into UTF-8, so that its texts
 * give the path in UTF-8. Fails as vorna_pack_open does; a path holding an
 * unpaired surrogate, which has no UTF-8 form, is refused with
 * VORNA_PACK_INVALID_ARGUMENT. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_open_w(const wchar_t *path, int64_t held_version, vorna_pack **pack);
#endif

/* Closes `pack` and frees what it holds; its entries' names go with it.
 * NULL is allowed and does nothing. */
VORNA_PACK_API void VORNA_PACK_CALL vorna_pack_close(vorna_pack *pack);

/* ---- The version alone ---- */

/* Reads only the frame: the pack's version, without opening it. This is the
 * cheap check for an update: it reads the magic, the trailer and the version
 * of the file at `path_utf8` (UTF-8, either separator, as for
 * vorna_pack_open) and nothing else, whatever version the application holds.
 * On success sets *version to what vorna_pack_version gives once the pack is
 * open: never 0, and negative only for a pack that no held version lets
 * vorna_pack_open read. On failure returns VORNA_PACK_NOT_A_PACK ("PATH is
 * not a pack: " and the reason, as for vorna_pack_open), VORNA_PACK_IO_ERROR
 * ("open PATH: " and the system's message, or a failed read), or
 * VORNA_PACK_INVALID_ARGUMENT for a NULL pointer. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_probe(const char *path_utf8, int64_t *version);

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
 * Several threads may read from one pack at once. Until version 1.1 `pack`
 * was not const; the change needs nothing of callers. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_read(const vorna_pack *pack, size_t index, void *buffer, size_t capacity);

/* ---- Reading in pieces ---- */

/* Reading one entry in pieces. A stream reads an entry of any size with a
 * small fixed amount of memory (some tens of KiB), for entries too large to
 * hold whole:
 *
 *   vorna_pack_stream *stream;
 *   if (vorna_pack_stream_open(pack, index, &stream) != VORNA_PACK_OK) ...
 *   for (;;) {
 *     size_t length;
 *     if (vorna_pack_stream_read(stream, piece, sizeof piece, &length) != VORNA_PACK_OK) {
 *       ... drop what was written, report vorna_pack_last_error() ...
 *     }
 *     if (length == 0) break;  -- the whole entry arrived and passed its checks
 *     fwrite(piece, 1, length, out);
 *   }
 *   vorna_pack_stream_close(stream);
 *
 * Several streams may be open on one pack at once, on one entry or on
 * several, each used by one thread at a time. Every stream is closed before
 * its pack. */
typedef struct vorna_pack_stream vorna_pack_stream;

/* Sets *stream to a new stream at the start of entry `index`, whose local
 * header it reads and checks. On failure sets *stream to NULL and returns
 * VORNA_PACK_DAMAGED (a damaged local header, or a method the reader does
 * not know: "zip: unsupported compression algorithm"), VORNA_PACK_IO_ERROR,
 * VORNA_PACK_OUT_OF_MEMORY, or VORNA_PACK_INVALID_ARGUMENT for a NULL
 * pointer or an index out of range ("no entry INDEX: the pack has COUNT"). */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_stream_open(const vorna_pack *pack, size_t index, vorna_pack_stream **stream);

/* Delivers up to `capacity` bytes and sets *length. *length == 0 with VORNA_PACK_OK
 * comes only at the end, once the size, the CRC-32 and the Deflate data have passed
 * their checks; a damaged entry fails with VORNA_PACK_DAMAGED (the bytes already
 * delivered must then be dropped). After the end or a failure every further read
 * returns the same.
 *
 * The bytes go to the front of `buffer`. Until the end they are not yet
 * proven; the read that reaches the end runs the checks of vorna_pack_read
 * and fails with its statuses and texts (VORNA_PACK_DAMAGED,
 * VORNA_PACK_IO_ERROR, VORNA_PACK_OUT_OF_MEMORY). On failure *length is 0.
 * A call refused for its arguments (VORNA_PACK_INVALID_ARGUMENT: a NULL
 * pointer, or a `capacity` of 0, which could not tell the end) reads
 * nothing and leaves the stream as it was. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_stream_read(vorna_pack_stream *stream, void *buffer, size_t capacity, size_t *length);

/* Frees `stream`, whether it reached the end or not. NULL is allowed and
 * does nothing. */
VORNA_PACK_API void VORNA_PACK_CALL vorna_pack_stream_close(vorna_pack_stream *stream);

/* ---- Checking a whole pack ---- */

/* Reads and checks every entry, in order. VORNA_PACK_OK when all pass; otherwise
 * the first failure's status, with its index in *bad_index (which may be NULL).
 *
 * For an application that checks a pack before it switches to it: each
 * entry is read as vorna_pack_read reads it, through a small fixed buffer,
 * and a failure is one of vorna_pack_read's (VORNA_PACK_DAMAGED,
 * VORNA_PACK_IO_ERROR, VORNA_PACK_OUT_OF_MEMORY), with the entry's text.
 * *bad_index is written only when an entry fails. VORNA_PACK_INVALID_ARGUMENT
 * when `pack` is NULL. */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_verify(const vorna_pack *pack, size_t *bad_index);

/* ---- Unpacking to disk ---- */

/* Why an entry was skipped: the numbers of the C++ SkipReason, fixed here. */
typedef enum vorna_pack_skip_reason {
  /* Its name has a ".." element, a ":", a NUL byte, or an element the file
   * system cannot hold under that name (on Windows: device names such as
   * "CON", characters such as "?", elements ending in "." or " "). */
  VORNA_PACK_SKIP_LEADS_OUTSIDE = 1,
  /* Its path meets a link below the destination. */
  VORNA_PACK_SKIP_THROUGH_LINK = 2,
  /* Its name has no element but empty and "." ones: it would land on the
   * destination itself. */
  VORNA_PACK_SKIP_EMPTY_NAME = 3,
  /* Its name is longer than any path the system can open. */
  VORNA_PACK_SKIP_NAME_TOO_LONG = 4,
  /* A directory entry whose name ends in "\\" and that holds data. (One
   * whose name ends in "/" and claims data is a damaged entry: the ZIP
   * reading rules refuse it, VORNA_PACK_DAMAGED, "zip: not a valid zip
   * file", which ends the extraction.) */
  VORNA_PACK_SKIP_DIRECTORY_WITH_DATA = 5
} vorna_pack_skip_reason;

/* What vorna_pack_extract does besides unpacking. Set every field, 0 or
 * NULL for those not used, and `size` to the structure's size:
 *
 *   vorna_pack_extract_options options = {sizeof options, 0, on_written, NULL, &log};
 *
 *   threads     0 and 1 do all the work on the calling thread. With 2 or
 *               more, up to that many threads, no more than there are
 *               processors, read and check entries ahead of the calling
 *               thread, which names the files in pack order: the outcome
 *               is the same.
 *   on_written  called with the path of each file once it has its name, and
 *               of each directory an entry makes: the destination followed
 *               by the entry's name, joined by "\\" unless either brings
 *               its own separator, as the system names it (on POSIX every
 *               "\\" is a "/"), so that the path opens as it is. The file
 *               may not be on stable storage yet.
 *   on_skipped  called for each entry that is skipped, with its name as
 *               stored (up to a NUL byte it may hold), the reason, and the
 *               reason in words ("the name leads outside the destination").
 *   context     handed to both callbacks as it is.
 *
 * The callbacks run on the thread that called vorna_pack_extract, in pack
 * order; the strings they get are the library's and valid only during the
 * call. A callback may call the library's reading functions on the pack,
 * but not vorna_pack_close. */
typedef struct vorna_pack_extract_options {
  size_t size;       /* sizeof(vorna_pack_extract_options) as the caller was built;
                        later versions only add fields at the end */
  unsigned threads;  /* 0: the default */
  void (VORNA_PACK_CALL *on_written)(void *context, const char *path_utf8);
  void (VORNA_PACK_CALL *on_skipped)(void *context, const char *name,
                                     vorna_pack_skip_reason reason, const char *reason_text);
  void *context;
} vorna_pack_extract_options;

/* Unpacks every entry below `destination_utf8`, with the tool's guarantees. options
 * may be NULL.
 *
 * The destination (UTF-8, either separator) is made with its missing
 * ancestors. NULL `options` is the same as every field 0: one thread, no
 * callbacks. What the call guarantees, as the tool does:
 *   - Every file lands inside the destination. A name that could lead
 *     elsewhere, or that the file system cannot hold as it is, is skipped
 *     with its reason (on_skipped), and the run goes on. Nothing is written
 *     through a link below the destination (the destination itself may be
 *     one).
 *   - Each file gets its name, replacing any file of that name, only once
 *     its content has arrived whole and passed its checks; files get their
 *     names in pack order.
 *   - Every file is on stable storage before VORNA_PACK_OK.
 *   - On a failure no file is left half written, and no entry after the one
 *     that failed gets its name; the files named before it stay.
 *   - When it returns, every signal disposition of the process is as it was.
 *
 * Returns VORNA_PACK_OK, or:
 *   VORNA_PACK_DAMAGED          an entry fails a check: the text
 *                               vorna_pack_read gives for it
 *   VORNA_PACK_IO_ERROR         the system's error, naming the operation and
 *                               the path ("mkdir PATH: ...")
 *   VORNA_PACK_OUT_OF_MEMORY    "unpack failed"
 *   VORNA_PACK_INVALID_ARGUMENT `pack` or `destination_utf8` is NULL; the
 *                               destination is empty or separators only
 *                               ("unpack: no destination directory given;
 *                               nothing was written"); or options->size is
 *                               smaller than the structure's first version
 *                               (that of 1.1) or larger than this library
 *                               knows; nothing is written then */
VORNA_PACK_API vorna_pack_status VORNA_PACK_CALL
vorna_pack_extract(const vorna_pack *pack, const char *destination_utf8,
                   const vorna_pack_extract_options *options);

/* ---- Errors ---- */

/* The text of the last failure of a call on this thread, worded as the tool
 * words the same failure: "no new contents", "zip: checksum error",
 * "not found: css/missing.css". A successful call does not clear it; before
 * any failure it is "". Never NULL. The text is UTF-8 where the names and
 * paths in it are, at most 4095 bytes (a longer one is cut at a character's
 * boundary), and belongs to the library: it stays as it is until a later
 * call on this thread fails, or the thread ends.
 *
 * The text is the calling OS thread's. A binding whose calls may move
 * between OS threads reads it on the thread that made the failed call,
 * before anything else runs there: Go locks the OS thread
 * (runtime.LockOSThread) around a call and its vorna_pack_last_error; an
 * asynchronous binding (a Node.js worker, a C# Task) reads it inside the
 * work that made the call, on that thread, and hands it on with the
 * status. */
VORNA_PACK_API const char *VORNA_PACK_CALL vorna_pack_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* VORNA_PACK_H */

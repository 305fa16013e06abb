/* c-reader: reads a pack through the library's C interface, the way an
 * application written in C does at run time.
 *
 *   c-reader PACK LAST_VERSION [NAME]
 *
 * LAST_VERSION is the version of the contents the application holds already
 * (0 when it holds none). Only a newer pack is read; a pack that is not
 * newer gives the library's "no new contents", and a file that is no pack
 * at all says why ("notes.txt is not a pack: its magic is wrong").
 *
 * Without NAME the program lists the pack's directory: each entry's name and
 * size, then the pack's version, which an application keeps to pass as
 * LAST_VERSION next time. With NAME it reads that one entry, checked, and
 * writes its content to standard output, byte for byte, and nothing else;
 * "/" and "\" are the same separator in NAME and its leading one may be left
 * out, so "css/site.css" finds "\css\site.css".
 *
 * Exit status: 0 on success, 1 when the pack or the entry cannot be read
 * (the library's error text goes to standard error), 2 for wrong arguments.
 *
 * On Windows, standard output must not turn "\n" into "\r\n": the build
 * links the C runtime's binmode object, which opens every stream in binary
 * mode. The C runtime hands main() its arguments in the ANSI code page, so
 * there PACK and NAME are best kept to ASCII (the library itself takes
 * UTF-8). */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <vorna-pack/vorna_pack.h>

static int fail(const char *message, int status) {
  fprintf(stderr, "%s\n", message);
  return status;
}

static int parse_version(const char *text, int64_t *version) {
  char *end = NULL;
  long long value;
  errno = 0;
  value = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return 0;
  *version = (int64_t)value;
  return 1;
}

/* Prints every entry of the directory and the pack's version. */
static int list(const vorna_pack *pack) {
  size_t i;
  for (i = 0; i < vorna_pack_count(pack); ++i) {
    vorna_pack_entry entry;
    if (vorna_pack_entry_at(pack, i, &entry) != VORNA_PACK_OK) return fail(vorna_pack_last_error(), 1);
    printf("%s %" PRIu64 "\n", entry.name, entry.size);
  }
  printf("version %" PRId64 "\n", vorna_pack_version(pack));
  return fflush(stdout) == 0 ? 0 : fail("cannot write to standard output", 1);
}

/* Reads entry `index` to its end through a stream, in pieces, and writes
 * each piece to `out` unless it is NULL. The entry's checks pass only with
 * its last piece. Returns 0, or 1 with the reason on standard error. */
static int stream_entry(const vorna_pack *pack, size_t index, FILE *out) {
  static unsigned char piece[64 * 1024];
  vorna_pack_stream *stream;
  int status = 0;
  if (vorna_pack_stream_open(pack, index, &stream) != VORNA_PACK_OK) return fail(vorna_pack_last_error(), 1);
  for (;;) {
    size_t length;
    if (vorna_pack_stream_read(stream, piece, sizeof piece, &length) != VORNA_PACK_OK) {
      status = fail(vorna_pack_last_error(), 1);
      break;
    }
    /* An empty piece: the whole entry arrived and passed its checks. */
    if (length == 0) break;
    if (out != NULL && fwrite(piece, 1, length, out) != length) {
      status = fail("cannot write to standard output", 1);
      break;
    }
  }
  vorna_pack_stream_close(stream);
  return status;
}

/* Writes one entry's content to standard output. A stream takes a few tens
 * of KiB whatever the entry's size, but proves its bytes only at the end,
 * and standard output cannot take back what it got: so the entry is read
 * through once to check it, and written only when it passed. */
static int print(const vorna_pack *pack, const char *name) {
  size_t index;
  /* No entry of that name gives VORNA_PACK_NOT_FOUND, "not found: NAME". */
  if (vorna_pack_find(pack, name, &index) != VORNA_PACK_OK) return fail(vorna_pack_last_error(), 1);
  if (stream_entry(pack, index, NULL) != 0 || stream_entry(pack, index, stdout) != 0) return 1;
  return fflush(stdout) == 0 ? 0 : fail("cannot write to standard output", 1);
}

int main(int argc, char **argv) {
  int64_t last_version;
  vorna_pack *pack;
  int status;
  if (argc < 3 || argc > 4 || !parse_version(argv[2], &last_version)) {
    return fail("usage: c-reader PACK LAST_VERSION [NAME]", 2);
  }

  /* Opening checks the frame, refuses a pack not newer than last_version
   * and reads the pack's directory; entries are read when asked for. */
  if (vorna_pack_open(argv[1], last_version, &pack) != VORNA_PACK_OK) {
    return fail(vorna_pack_last_error(), 1);
  }
  status = argc == 4 ? print(pack, argv[3]) : list(pack);
  vorna_pack_close(pack);
  return status;
}

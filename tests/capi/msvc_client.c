/* A client of the DLL built with MSVC's conventions: compiled for the -msvc
 * target and linked by lld-link against vorna-pack.lib, with no C runtime.
 * Linking it proves that the import library's decorated names resolve to
 * what the DLL exports; running it, that calls, arguments and the entry
 * structure agree. It reads tests/fixtures/packs/crafted_profile.pack from
 * its working directory, and its exit status names the first step that
 * failed (0: none). */
#include "vorna-pack/vorna_pack.h"

static unsigned char content[256];

static int same(const char *bytes, const char *expected, size_t length) {
  size_t i;
  for (i = 0; i < length; ++i) {
    if (bytes[i] != expected[i]) return 0;
  }
  return 1;
}

/* The calls of version 1.1: the probe, an opening by a UTF-16 path, a
 * stream read in pieces of 50 bytes, and the check of the whole pack. */
static int streamed(void) {
  vorna_pack *pack = NULL;
  vorna_pack_stream *stream = NULL;
  int64_t version = 0;
  size_t filled = 0;
  size_t length = 1;
  if (vorna_pack_probe("crafted_profile.pack", &version) != VORNA_PACK_OK || version != 1710469844) return 8;
  if (vorna_pack_open_w(L"crafted_profile.pack", 0, &pack) != VORNA_PACK_OK || vorna_pack_count(pack) != 2) {
    return 9;
  }
  if (vorna_pack_stream_open(pack, 0, &stream) != VORNA_PACK_OK) return 10;
  while (length > 0) {
    if (filled + 50 > sizeof content ||
        vorna_pack_stream_read(stream, content + filled, 50, &length) != VORNA_PACK_OK) {
      return 11;
    }
    filled += length;
  }
  vorna_pack_stream_close(stream);
  if (filled != 190 || !same((const char *)content + 184, "</h1>\n", 6)) return 12;
  if (vorna_pack_verify(pack, NULL) != VORNA_PACK_OK) return 13;
  vorna_pack_close(pack);
  return 0;
}

int client_main(void) {
  vorna_pack *pack = NULL;
  size_t index = 99;
  vorna_pack_entry entry = {NULL, 0, 0};
  if (vorna_pack_library_version() != VORNA_PACK_VERSION_NUMBER) return 1;
  if (vorna_pack_open("crafted_profile.pack", 0, &pack) != VORNA_PACK_OK) return 2;
  if (vorna_pack_count(pack) != 2 || vorna_pack_version(pack) != 1710469844) return 3;
  if (vorna_pack_find(pack, "index.html", &index) != VORNA_PACK_OK || index != 0) return 4;
  if (vorna_pack_entry_at(pack, index, &entry) != VORNA_PACK_OK || !same(entry.name, "\\index.html", 12) ||
      entry.size != 190 || entry.modified != 1710469844) {
    return 5;
  }
  if (vorna_pack_read(pack, index, content, sizeof content) != VORNA_PACK_OK ||
      !same((const char *)content, "<h1>vorna vorna ", 16) || !same((const char *)content + 184, "</h1>\n", 6)) {
    return 6;
  }
  if (vorna_pack_read(pack, index, content, 10) != VORNA_PACK_INVALID_ARGUMENT ||
      !same(vorna_pack_last_error(), "read \\index.html: the buffer holds 10 bytes, the entry 190", 59)) {
    return 7;
  }
  vorna_pack_close(pack);
  return streamed();
}

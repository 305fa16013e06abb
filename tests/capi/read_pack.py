#!/usr/bin/env python3
"""Reads packs through the library's C interface from Python, with ctypes, as
a program in any language with a C FFI does.

    python3 read_pack.py path/to/libvorna-pack.so

The packs are made here: ZIP bodies written by Python's zipfile, framed as
packs (magic, version, body, body length), one of them with an entry whose
CRC-32 is damaged and one whose name holds a NUL byte. Every case is a row of
a table: what is called, the status it returns, and the content or error text
that comes with it. Entries are also read in pieces through streams, the
pack is checked whole, unpacked with Python callbacks, probed, and read
through a Python function.
"""

import ctypes
import io
import os
import struct
import sys
import tempfile
import zipfile

MAGIC = b"VORNA-STATIC-PACK"
VERSION = 1710469844  # 2024-03-15 02:30:44 UTC

OK, NO_NEW_CONTENTS, NOT_A_PACK, DAMAGED, IO_ERROR, NOT_FOUND, INVALID_ARGUMENT = range(7)

FILES = [
    ("\\index.html", b"<h1>Hello</h1>\n"),
    ("\\css\\site.css", b"h1 { color: teal; }\n" * 50),
    ("\\empty.txt", b""),
    ("\\bad.txt", b"this entry's CRC-32 is damaged"),
    ("\\bytes.bin", bytes(range(256))),
    ("\\nul_Xtail.txt", b"a name with a NUL byte"),
]


# void on_written(void *context, const char *path_utf8)
ON_WRITTEN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
# void on_skipped(void *context, const char *name, vorna_pack_skip_reason reason, const char *reason_text)
ON_SKIPPED = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p)


class ExtractOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("threads", ctypes.c_uint), ("on_written", ON_WRITTEN),
                ("on_skipped", ON_SKIPPED), ("context", ctypes.c_void_p)]


# int read_at(void *context, uint64_t offset, void *buffer, size_t length)
READ_AT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t)


class Entry(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("size", ctypes.c_uint64), ("modified", ctypes.c_int64)]


def load(path):
    lib = ctypes.CDLL(path)
    pack_p = ctypes.c_void_p
    signatures = {
        "vorna_pack_library_version": (ctypes.c_uint, []),
        "vorna_pack_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int64, ctypes.POINTER(pack_p)]),
        "vorna_pack_open_memory": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int64,
                                                  ctypes.POINTER(pack_p)]),
        "vorna_pack_close": (None, [pack_p]),
        "vorna_pack_version": (ctypes.c_int64, [pack_p]),
        "vorna_pack_count": (ctypes.c_size_t, [pack_p]),
        "vorna_pack_entry_at": (ctypes.c_int, [pack_p, ctypes.c_size_t, ctypes.POINTER(Entry)]),
        "vorna_pack_entry_name": (ctypes.c_int, [pack_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_char_p),
                                                 ctypes.POINTER(ctypes.c_size_t)]),
        "vorna_pack_find": (ctypes.c_int, [pack_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]),
        "vorna_pack_read": (ctypes.c_int, [pack_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]),
        "vorna_pack_last_error": (ctypes.c_char_p, []),
        "vorna_pack_probe": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int64)]),
        "vorna_pack_open_reader": (ctypes.c_int, [READ_AT, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int64,
                                                  ctypes.POINTER(pack_p)]),
        "vorna_pack_stream_open": (ctypes.c_int, [pack_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_void_p)]),
        "vorna_pack_stream_read": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                                  ctypes.POINTER(ctypes.c_size_t)]),
        "vorna_pack_stream_close": (None, [ctypes.c_void_p]),
        "vorna_pack_verify": (ctypes.c_int, [pack_p, ctypes.POINTER(ctypes.c_size_t)]),
        "vorna_pack_extract": (ctypes.c_int, [pack_p, ctypes.c_char_p, ctypes.POINTER(ExtractOptions)]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def frame(body, version=VERSION):
    return MAGIC + struct.pack("<q", version) + body + struct.pack("<q", len(body))


def site_pack():
    """FILES as a pack; \\bad.txt's CRC-32 in the central directory is
    changed, and the X in \\nul_Xtail.txt becomes a NUL byte."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, content in FILES:
            archive.writestr(name, content)
    body = bytearray(buffer.getvalue())
    central = body.find(b"PK\x01\x02")
    while body[central + 46:central + 46 + len(b"\\bad.txt")] != b"\\bad.txt":
        central = body.find(b"PK\x01\x02", central + 1)
    body[central + 16] ^= 0xFF  # the CRC-32's first byte
    body = bytes(body).replace(b"\\nul_Xtail.txt", b"\\nul_\0tail.txt")
    return frame(body)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def equal(self, what, got, wanted):
        if got == wanted:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED {what}: got {got!r}, wanted {wanted!r}")


def main():
    lib = load(sys.argv[1])
    checks = Checks()

    def last_error():
        return lib.vorna_pack_last_error().decode("utf-8", "replace")

    def open_memory(data, held):
        pack = ctypes.c_void_p()
        status = lib.vorna_pack_open_memory(data, len(data), held, ctypes.byref(pack))
        return status, pack

    pack_bytes = site_pack()
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "site.pack")
        with open(path, "wb") as out:
            out.write(pack_bytes)
        text_path = os.path.join(scratch, "notes.txt")
        with open(text_path, "wb") as out:
            out.write(b"just a text file, not a pack at all")
        missing = os.path.join(scratch, "missing.pack")

        # Opening: (what, how, source, held version, status, error text).
        openings = [
            ("a pack file", "path", path, 0, OK, ""),
            ("a pack in memory", "memory", pack_bytes, 0, OK, ""),
            ("one version newer", "path", path, VERSION - 1, OK, ""),
            ("the same version", "path", path, VERSION, NO_NEW_CONTENTS, "no new contents"),
            ("a text file", "path", text_path, 0, NOT_A_PACK, f"{text_path} is not a pack: its magic is wrong"),
            ("a negative version", "memory", frame(pack_bytes[25:-8], -5), 0, NO_NEW_CONTENTS,
             "no new contents"),
            ("an empty body", "memory", frame(b""), 0, DAMAGED, "zip: not a valid zip file"),
            ("a missing file", "path", missing, 0, IO_ERROR, f"open {missing}: "),
        ]
        for what, how, source, held, status, error in openings:
            pack = ctypes.c_void_p()
            if how == "path":
                got = lib.vorna_pack_open(source.encode(), held, ctypes.byref(pack))
            else:
                got, pack = open_memory(source, held)
            checks.equal(f"opening {what}: status", got, status)
            if status == OK:
                checks.equal(f"opening {what}: version", lib.vorna_pack_version(pack), VERSION)
                lib.vorna_pack_close(pack)
            else:
                checks.equal(f"opening {what}: error", last_error()[:len(error)], error)
                checks.equal(f"opening {what}: no pack", pack.value, None)

        pack = ctypes.c_void_p()
        checks.equal("opening", lib.vorna_pack_open(path.encode(), 0, ctypes.byref(pack)), OK)

        # The directory, with the NUL byte's name shown up to it and whole.
        names = []
        for i in range(lib.vorna_pack_count(pack)):
            entry = Entry()
            checks.equal(f"entry {i}", lib.vorna_pack_entry_at(pack, i, ctypes.byref(entry)), OK)
            names.append((entry.name.decode(), entry.size))
        wanted = [(name.replace("X", "\0").split("\0")[0], len(content)) for name, content in FILES]
        checks.equal("the directory", names, wanted)
        stored, length = ctypes.c_char_p(), ctypes.c_size_t()
        lib.vorna_pack_entry_name(pack, 5, ctypes.byref(stored), ctypes.byref(length))
        checks.equal("a name holding a NUL byte", ctypes.string_at(stored, length.value), b"\\nul_\0tail.txt")

        # Finding and reading: (name, status, content or error text).
        lookups = [
            ("\\index.html", OK, b"<h1>Hello</h1>\n"),
            ("index.html", OK, b"<h1>Hello</h1>\n"),
            ("css/site.css", OK, b"h1 { color: teal; }\n" * 50),
            ("/css\\site.css", OK, b"h1 { color: teal; }\n" * 50),
            ("empty.txt", OK, b""),
            ("bytes.bin", OK, bytes(range(256))),
            ("bad.txt", DAMAGED, "zip: checksum error"),
            ("CSS/site.css", NOT_FOUND, "not found: CSS/site.css"),
            ("\\nul_", NOT_FOUND, "not found: \\nul_"),
        ]
        for name, status, result in lookups:
            index = ctypes.c_size_t()
            got = lib.vorna_pack_find(pack, name.encode(), ctypes.byref(index))
            if got == OK:
                entry = Entry()
                lib.vorna_pack_entry_at(pack, index.value, ctypes.byref(entry))
                buffer = ctypes.create_string_buffer(entry.size)
                got = lib.vorna_pack_read(pack, index.value, buffer, entry.size)
            checks.equal(f"{name}: status", got, status)
            if got == OK:
                checks.equal(f"{name}: content", buffer.raw, result)
            else:
                checks.equal(f"{name}: error", last_error(), result)

        # The caller's mistakes: (what, call, error text), each
        # VORNA_PACK_INVALID_ARGUMENT.
        small = ctypes.create_string_buffer(4)
        index = ctypes.c_size_t()
        mistakes = [
            ("a buffer too small", lambda: lib.vorna_pack_read(pack, 0, small, 4),
             "read \\index.html: the buffer holds 4 bytes, the entry 15"),
            ("an index out of range", lambda: lib.vorna_pack_read(pack, 6, small, 4),
             "no entry 6: the pack has 6"),
            ("no name", lambda: lib.vorna_pack_find(pack, None, ctypes.byref(index)),
             "vorna_pack_find: name is NULL"),
            ("no pack", lambda: lib.vorna_pack_read(None, 0, small, 4), "vorna_pack_read: pack is NULL"),
        ]
        for what, call, error in mistakes:
            checks.equal(f"{what}: status", call(), INVALID_ARGUMENT)
            checks.equal(f"{what}: error", last_error(), error)
        # Streams, in pieces of 7 bytes: (name, status, content or error text).
        for name, status, result in [("css/site.css", OK, b"h1 { color: teal; }\n" * 50),
                                     ("empty.txt", OK, b""),
                                     ("bad.txt", DAMAGED, "zip: checksum error")]:
            index = ctypes.c_size_t()
            lib.vorna_pack_find(pack, name.encode(), ctypes.byref(index))
            stream = ctypes.c_void_p()
            checks.equal(f"stream {name}", lib.vorna_pack_stream_open(pack, index, ctypes.byref(stream)), OK)
            piece, length, content = ctypes.create_string_buffer(7), ctypes.c_size_t(1), b""
            got = OK
            while got == OK and length.value > 0:
                got = lib.vorna_pack_stream_read(stream, piece, 7, ctypes.byref(length))
                content += piece.raw[:length.value]
            lib.vorna_pack_stream_close(stream)
            checks.equal(f"stream {name}: status", got, status)
            checks.equal(f"stream {name}: result", content if got == OK else last_error(), result)

        # The whole pack, whose fourth entry is damaged.
        bad_index = ctypes.c_size_t(99)
        checks.equal("verify", lib.vorna_pack_verify(pack, ctypes.byref(bad_index)), DAMAGED)
        checks.equal("verify: the bad entry", bad_index.value, 3)

        # Extraction, which names the files before the damaged entry and
        # stops there; the callbacks are Python functions.
        out = os.path.join(scratch, "out")
        reported = []
        options = ExtractOptions(ctypes.sizeof(ExtractOptions), 2,
                                 ON_WRITTEN(lambda _context, written: reported.append(written.decode())),
                                 ON_SKIPPED(lambda _context, name, reason, text: reported.append(name)), None)
        checks.equal("extract", lib.vorna_pack_extract(pack, out.encode(), ctypes.byref(options)), DAMAGED)
        checks.equal("extract: error", last_error(), "zip: checksum error")
        checks.equal("extract: written", reported, [os.path.join(out, "index.html"),
                                                    os.path.join(out, "css", "site.css"),
                                                    os.path.join(out, "empty.txt")])
        checks.equal("extract: the tree", sorted(os.listdir(out)), ["css", "empty.txt", "index.html"])
        lib.vorna_pack_close(pack)

        # The probe, which reads the frame alone.
        version = ctypes.c_int64()
        checks.equal("probe", lib.vorna_pack_probe(path.encode(), ctypes.byref(version)), OK)
        checks.equal("probe: version", version.value, VERSION)
        checks.equal("probe a text file", lib.vorna_pack_probe(text_path.encode(), ctypes.byref(version)),
                     NOT_A_PACK)
        checks.equal("probe a text file: error", last_error(), f"{text_path} is not a pack: its magic is wrong")

        # A pack read through a Python function, which fails once asked to.
        failing = [False]

        def read_at(_context, offset, buffer, length):
            if failing[0]:
                return 1
            ctypes.memmove(buffer, pack_bytes[offset:offset + length], length)
            return 0

        reader = READ_AT(read_at)  # kept alive until the pack is closed
        pack = ctypes.c_void_p()
        checks.equal("open_reader", lib.vorna_pack_open_reader(reader, None, len(pack_bytes), 0,
                                                               ctypes.byref(pack)), OK)
        index = ctypes.c_size_t()
        lib.vorna_pack_find(pack, b"index.html", ctypes.byref(index))
        buffer = ctypes.create_string_buffer(15)
        checks.equal("open_reader: read", lib.vorna_pack_read(pack, index, buffer, 15), OK)
        checks.equal("open_reader: content", buffer.raw, b"<h1>Hello</h1>\n")
        failing[0] = True
        checks.equal("open_reader: a failing read", lib.vorna_pack_read(pack, index, buffer, 15), IO_ERROR)
        checks.equal("open_reader: its error", last_error().endswith(": the application's reader failed"), True)
        lib.vorna_pack_close(pack)

    checks.equal("the library's version", lib.vorna_pack_library_version(), 10100)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())

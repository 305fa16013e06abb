"""Reads vorna-pack packs through the library's C interface, with ctypes.

    import vorna_pack

    try:
        with vorna_pack.Pack.open("site.pack", held) as pack:
            for entry in pack:                    # Entry(name, size, modified)
                print(entry.name, entry.size)
            page = pack.read("index.html")        # whole and checked
            with pack.open("video/intro.webm") as stream, open("intro.webm", "wb") as out:
                shutil.copyfileobj(stream, out)   # in pieces, checked at the end
            held = pack.version                   # kept for next time
    except vorna_pack.NoNewContents:
        pass                                      # what is held is current

A pack is one file holding a tree of resources and a version, the Unix time
at which it was made. `Pack.open(path, held)` refuses a pack that is not newer
than `held` (NoNewContents) and a file that is no pack (NotAPack). Names take
"/" and "\\" alike, and their leading separator may be left out. Every read is
checked (size, CRC-32, Deflate data): a damaged entry raises Damaged, and a
stream raises it at its end, after which the bytes it gave must be dropped.
Every failure is an Error whose `status` is the library's status number and
whose text is the library's, read on the thread that made the failed call.

Paths are str, bytes or os.PathLike; entry names are str (UTF-8) or bytes.
An entry name that is not UTF-8 comes back with its bytes kept as surrogate
escapes, so it still finds its entry.

The C library is the first of:
  1. the file that the environment variable VORNA_PACK_LIBRARY names;
  2. the library beside this module (libvorna-pack.so.1 on Linux,
     vorna-pack.dll on Windows, libvorna-pack.1.dylib on macOS);
  3. the library the system's loader finds by that name (on Linux through
     LD_LIBRARY_PATH and the loader's cache).
It must be version 1.1 or later; importing this module fails otherwise.
"""

import collections
import ctypes
import enum
import io
import operator
import os
import sys
import weakref

__all__ = [
    "Pack", "Entry", "EntryStream", "Status",
    "Error", "NoNewContents", "NotAPack", "Damaged", "NotFound",
]

LIBRARY_VARIABLE = "VORNA_PACK_LIBRARY"
_REQUIRED_VERSION = 10100  # 1.1.0: streams, verify, probe and extract


class Status(enum.IntEnum):
    """The numbers of vorna_pack_status, which never change meaning."""

    OK = 0
    NO_NEW_CONTENTS = 1
    NOT_A_PACK = 2
    DAMAGED = 3
    IO_ERROR = 4
    NOT_FOUND = 5
    INVALID_ARGUMENT = 6
    OUT_OF_MEMORY = 7


class Error(Exception):
    """A failed call: `status` is the vorna_pack_status number, str() the
    library's text. `index` is the entry that failed, where verify() found
    one, and None otherwise."""

    def __init__(self, status, text, index=None):
        super().__init__(text)
        self.status = status
        self.index = index


class NoNewContents(Error):
    """The pack is not newer than the version held."""


class NotAPack(Error):
    """The file is no pack: too short, or its magic, trailer or version is
    wrong."""


class Damaged(Error):
    """The pack's directory, or an entry read, fails a check."""


class NotFound(Error):
    """No entry has the name asked for."""


_ERROR_CLASSES = {
    Status.NO_NEW_CONTENTS: NoNewContents,
    Status.NOT_A_PACK: NotAPack,
    Status.DAMAGED: Damaged,
    Status.NOT_FOUND: NotFound,
}

Entry = collections.namedtuple("Entry", "name size modified")
Entry.__doc__ = """One entry of a pack: its name as stored ("\\\\css\\\\site.css"),
its uncompressed size, and when its file was last modified, in seconds since
1970-01-01 00:00:00 UTC."""


# ---- The C interface ----

class _EntryStruct(ctypes.Structure):
    # The name is the library's: a plain pointer, so that ctypes never owns it.
    _fields_ = [("name", ctypes.c_void_p), ("size", ctypes.c_uint64), ("modified", ctypes.c_int64)]


_ON_WRITTEN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
_ON_SKIPPED = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                               ctypes.c_char_p)


class _ExtractOptions(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("threads", ctypes.c_uint),
        ("on_written", _ON_WRITTEN),
        ("on_skipped", _ON_SKIPPED),
        ("context", ctypes.c_void_p),
    ]


def _raise_failure(status, function, arguments):
    """ctypes' errcheck of every call that returns a status: it runs right
    after the call, on the same thread, before that thread's error text can
    change."""
    if status == Status.OK:
        return status
    text = ctypes.string_at(_lib.vorna_pack_last_error()).decode("utf-8", "replace")
    try:
        status = Status(status)
    except ValueError:
        pass  # a status that a later library added: still an Error
    raise _ERROR_CLASSES.get(status, Error)(status, text)


def _library_candidates():
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named]
    if sys.platform == "win32":
        file_name = "vorna-pack.dll"
    elif sys.platform == "darwin":
        file_name = "libvorna-pack.1.dylib"
    else:
        file_name = "libvorna-pack.so.1"
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), file_name)
    return [beside, file_name] if os.path.exists(beside) else [file_name]


def _load():
    failures = []
    for candidate in _library_candidates():
        try:
            library = ctypes.CDLL(candidate)  # cdecl, as the library's functions are
            break
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    else:
        raise ImportError("vorna_pack: cannot load the C library (" + "; ".join(failures) +
                          f"); set {LIBRARY_VARIABLE} to its path")
    library.vorna_pack_library_version.restype = ctypes.c_uint
    found = library.vorna_pack_library_version()
    if found < _REQUIRED_VERSION:
        raise ImportError(f"vorna_pack: the C library {candidate} is version {found}, "
                          f"this module needs {_REQUIRED_VERSION} or later")
    return library


def _declare(library):
    pack, size, out = ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER
    status = "status"  # a vorna_pack_status: a C int, checked after every call
    signatures = {
        "vorna_pack_open": (status, [ctypes.c_char_p, ctypes.c_int64, out(pack)]),
        "vorna_pack_close": (None, [pack]),
        "vorna_pack_probe": (status, [ctypes.c_char_p, out(ctypes.c_int64)]),
        "vorna_pack_version": (ctypes.c_int64, [pack]),
        "vorna_pack_count": (size, [pack]),
        "vorna_pack_entry_at": (status, [pack, size, out(_EntryStruct)]),
        "vorna_pack_entry_name": (status, [pack, size, out(ctypes.c_void_p), out(size)]),
        "vorna_pack_find": (status, [pack, ctypes.c_char_p, out(size)]),
        "vorna_pack_read": (status, [pack, size, ctypes.c_void_p, size]),
        "vorna_pack_stream_open": (status, [pack, size, out(ctypes.c_void_p)]),
        "vorna_pack_stream_read": (status, [ctypes.c_void_p, ctypes.c_void_p, size, out(size)]),
        "vorna_pack_stream_close": (None, [ctypes.c_void_p]),
        "vorna_pack_verify": (status, [pack, out(size)]),
        "vorna_pack_extract": (status, [pack, ctypes.c_char_p, out(_ExtractOptions)]),
        "vorna_pack_last_error": (ctypes.c_void_p, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.argtypes = arguments
        if result is status:
            function.restype = ctypes.c_int
            function.errcheck = _raise_failure
        else:
            function.restype = result


_lib = _load()
_declare(_lib)


# ---- Conversions ----

def _c_string(value, what):
    """`value` as the NUL-terminated bytes the library takes: str as UTF-8;
    a NUL byte inside would cut it short, so it is refused."""
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    if b"\0" in value:
        raise ValueError(f"{what} holds a NUL byte")
    return value


def _path(path):
    # os.fsencode gives a POSIX path's own bytes and, on Windows, UTF-8: both
    # are what the library takes.
    return _c_string(os.fsencode(path), "the path")


def _writable_bytes(buffer):
    """A ctypes view of the writable buffer `buffer`, without copying."""
    view = memoryview(buffer).cast("B")
    return (ctypes.c_char * len(view)).from_buffer(view)


# ---- Packs ----

class _PackOpen:
    """`Pack.open(path, held=0)` opens a pack; `pack.open(name_or_index)`
    opens one of its entries as a stream. The name means one or the other
    depending on whether it is looked up on the class or on a pack, as
    zipfile.ZipFile.open is on an open archive."""

    def __get__(self, pack, owner):
        return owner._open_pack if pack is None else pack._open_entry


class Pack:
    """An open pack. Close it with close() or a `with` block; closing it also
    closes the streams still open on it. The reading methods may be called
    from several threads at once, but close() must come after all of them."""

    open = _PackOpen()

    def __init__(self, path, held=0):
        """Opens the pack file at `path`. `held` is the version of the
        contents the application already has (0 for none): a pack that is not
        newer raises NoNewContents, after reading nothing but its frame."""
        handle = ctypes.c_void_p()
        _lib.vorna_pack_open(_path(path), held, ctypes.byref(handle))
        self._handle = handle
        self._streams = weakref.WeakSet()
        self._extracting = 0

    @classmethod
    def _open_pack(cls, path, held=0):
        """Opens the pack file at `path` unless it is not newer than `held`:
        Pack(path, held)."""
        return cls(path, held)

    @staticmethod
    def probe(path):
        """The version of the pack at `path`, read from its frame alone,
        whatever version is held. Raises NotAPack or Error."""
        version = ctypes.c_int64()
        _lib.vorna_pack_probe(_path(path), ctypes.byref(version))
        return version.value

    def close(self):
        """Closes the streams still open on the pack, then the pack. Closing
        twice does nothing; closing while the pack extracts (from a callback,
        say) raises RuntimeError."""
        if self._handle is None:
            return
        if self._extracting:
            raise RuntimeError("the pack cannot be closed while it extracts")
        for stream in list(self._streams):
            stream.close()
        _lib.vorna_pack_close(self._handle)
        self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None and _lib is not None:
            self.close()

    @property
    def closed(self):
        return self._handle is None

    @property
    def version(self):
        """The pack's version: keep it and pass it as `held` next time."""
        return _lib.vorna_pack_version(self._open_handle())

    def __len__(self):
        return _lib.vorna_pack_count(self._open_handle())

    def __iter__(self):
        """Every Entry, in the order of the pack's directory."""
        for index in range(len(self)):
            yield self._entry(index)

    def find(self, name):
        """The index of the entry named `name`; the later of two equal names,
        as on disk. Raises NotFound."""
        index = ctypes.c_size_t()
        _lib.vorna_pack_find(self._open_handle(), _c_string(name, "the name"), ctypes.byref(index))
        return index.value

    def read(self, name_or_index):
        """The whole content of an entry, checked, read into a buffer of the
        size the directory records. For an entry too large to hold twice, or
        one of a pack from an untrusted source, whose directory may claim any
        size, read it through open()."""
        index = self._index(name_or_index)
        size = self._entry(index).size
        content = bytearray(size)
        buffer = _writable_bytes(content) if size else None
        _lib.vorna_pack_read(self._open_handle(), index, buffer, size)
        return bytes(content)

    def _open_entry(self, name_or_index):
        """An entry as a readable binary stream (an EntryStream), which reads
        it in pieces with a small fixed amount of memory. The read that
        reaches its end runs the checks; a damaged entry raises Damaged
        there. Wrap it in io.BufferedReader for small reads or lines."""
        index = self._index(name_or_index)
        handle = ctypes.c_void_p()
        _lib.vorna_pack_stream_open(self._open_handle(), index, ctypes.byref(handle))
        stream = EntryStream(self, handle)
        self._streams.add(stream)
        return stream

    def verify(self):
        """Reads and checks every entry in order. Raises the first failure,
        Damaged or another Error, with the entry's index as its `index`."""
        bad_index = ctypes.c_size_t()
        try:
            _lib.vorna_pack_verify(self._open_handle(), ctypes.byref(bad_index))
        except Error as failure:
            failure.index = bad_index.value
            raise

    def extract(self, destination, threads=0, on_written=None, on_skipped=None):
        """Unpacks every entry below `destination`, with the tool's
        guarantees: a name that could lead outside it is skipped, nothing is
        written through a link, each file gets its name only once whole and
        checked, in pack order, and everything is on stable storage when this
        returns. On a failure no file is left half written.

        `threads`: how many threads read and check entries ahead (0: only the
        calling one). `on_written(path)` is called with the path of each file,
        in this system's form, once the file has its name (and of each
        directory an entry makes); `on_skipped(name, reason)` with the name
        of each skipped entry and the reason in words. Both run on the
        calling thread, in pack order. An exception a callback raises stops
        the calls to either, and is raised once the extraction has
        finished."""
        if not 0 <= threads <= 0xFFFFFFFF:
            raise ValueError(f"threads is {threads}: it must be from 0 to 2**32 - 1")
        callbacks = _ExtractCallbacks(on_written, on_skipped)
        options = _ExtractOptions(ctypes.sizeof(_ExtractOptions), threads,
                                  callbacks.on_written, callbacks.on_skipped, None)
        handle = self._open_handle()
        self._extracting += 1
        try:
            _lib.vorna_pack_extract(handle, _path(destination), ctypes.byref(options))
        except Error:
            callbacks.raise_pending()  # inside `except`, the library's failure becomes its context
            raise
        finally:
            self._extracting -= 1
        callbacks.raise_pending()

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("the pack is closed")
        return self._handle

    def _index(self, name_or_index):
        if isinstance(name_or_index, (str, bytes)):
            return self.find(name_or_index)
        index = operator.index(name_or_index)
        count = len(self)
        if not 0 <= index < count:
            raise IndexError(f"no entry {index}: the pack has {count}")
        return index

    def _entry(self, index):
        handle = self._open_handle()
        described = _EntryStruct()
        _lib.vorna_pack_entry_at(handle, index, ctypes.byref(described))
        # The whole name: a stored NUL byte would cut the entry's own short.
        name, length = ctypes.c_void_p(), ctypes.c_size_t()
        _lib.vorna_pack_entry_name(handle, index, ctypes.byref(name), ctypes.byref(length))
        text = ctypes.string_at(name, length.value).decode("utf-8", "surrogateescape")
        return Entry(text, described.size, described.modified)


class _ExtractCallbacks:
    """The C callbacks of one extraction, around the caller's functions. An
    exception cannot cross the C library: the first one is kept and raised
    after the call, and no callback runs after it."""

    def __init__(self, on_written, on_skipped):
        self._exception = None
        self.on_written = self._c_function(_ON_WRITTEN, on_written,
                                           lambda path: (_text(path),))
        self.on_skipped = self._c_function(_ON_SKIPPED, on_skipped,
                                           lambda name, reason, text: (_text(name), _text(text)))

    def _c_function(self, c_type, callback, arguments):
        """`callback` as a C function of `c_type`, called with what
        `arguments` makes of the C arguments; NULL, which the library skips,
        for None."""
        if callback is None:
            return c_type()

        def call(context, *raw):
            if self._exception is not None:
                return
            try:
                callback(*arguments(*raw))
            except BaseException as exception:  # KeyboardInterrupt too: it must not vanish
                self._exception = exception
        return c_type(call)

    def raise_pending(self):
        if self._exception is not None:
            raise self._exception


def _text(raw):
    return raw.decode("utf-8", "surrogateescape")


# ---- Streams ----

class EntryStream(io.RawIOBase):
    """One entry of a pack, read in pieces: what Pack.open(name_or_index)
    gives. Reading returns b"" only at the end, once the whole entry has
    passed its checks; a damaged entry raises Damaged instead, and every
    later read raises it again."""

    def __init__(self, pack, handle):
        super().__init__()
        self._pack = pack
        self._handle = handle

    def readable(self):
        return True

    def readinto(self, buffer):
        if self._handle is None:
            raise ValueError("I/O operation on closed stream")
        capacity = memoryview(buffer).nbytes
        if capacity == 0:
            return 0  # the library needs room to tell the end
        length = ctypes.c_size_t()
        target = _writable_bytes(buffer)
        _lib.vorna_pack_stream_read(self._handle, target, capacity, ctypes.byref(length))
        return length.value

    def close(self):
        if self._handle is not None:
            _lib.vorna_pack_stream_close(self._handle)
            self._handle = None
        super().close()

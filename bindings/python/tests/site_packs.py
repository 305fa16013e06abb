"""The packs the tests read, made by the built vorna-pack tool in a scratch
folder: a sound one, one whose large entry is damaged, one with a name that
leads outside the destination, and a file that is no pack.

The tool is the file VORNA_PACK_TOOL names, or build/default/src/cli/vorna-pack
of this source tree.
"""

import os
import struct
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
TOOL = (os.environ.get("VORNA_PACK_TOOL") or
        os.path.join(ROOT, "build", "default", "src", "cli", "vorna-pack"))


def _big_content():
    # 300,000 bytes that Deflate cannot shrink much, so that the entry takes
    # many pieces to read.
    state, content = 1, bytearray()
    for _ in range(300_000):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        content.append(state >> 23)
    return bytes(content)


# The tree's files in pack order (the tool walks names in byte order), each
# with its content and modification time.
FILES = [
    ("\\big.bin", _big_content(), 1_700_000_000),
    ("\\css\\site.css", b"h1 { color: teal; }\n" * 40, 1_700_000_100),
    ("\\empty.txt", b"", 1_700_000_200),
    ("\\index.html", b"<h1>Hello</h1>\n", 1_700_000_300),
    ("\\up\\escape.txt", b"kept inside", 1_700_000_400),
]
BIG = 0  # the index of \big.bin, which damaged.pack breaks
ESCAPING_NAME = "\\..\\escape.txt"  # \up\escape.txt as escape.pack names it


class SitePacks:
    """Makes the packs in `folder`; `version` is the sound pack's, and
    `packed_from` and `packed_until` bound the time at which it was made."""

    def __init__(self, folder):
        tree = os.path.join(folder, "site")
        for name, content, modified in FILES:
            path = os.path.join(tree, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(content)
            os.utime(path, (modified, modified))

        self.sound = os.path.join(folder, "site.pack")
        self.packed_from = int(time.time())
        subprocess.run([TOOL, tree, self.sound, "quiet"], check=True, capture_output=True)
        self.packed_until = int(time.time())
        with open(self.sound, "rb") as file:
            sound = file.read()
        self.version = struct.unpack_from("<q", sound, 17)[0]

        self.damaged = self._write(folder, "damaged.pack", _with_wrong_crc(sound, FILES[BIG][0]))
        self.escaping = self._write(folder, "escape.pack",
                                    sound.replace(b"\\up\\escape.txt", ESCAPING_NAME.encode()))
        self.not_a_pack = self._write(folder, "notes.txt",
                                      b"These are notes, not a pack of resources.\n")
        self.missing = os.path.join(folder, "missing.pack")

    @staticmethod
    def _write(folder, name, content):
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            file.write(content)
        return path


def _with_wrong_crc(pack, name):
    """`pack` with the CRC-32 that the central directory records for `name`
    changed: the entry reads to its end and fails its check there."""
    damaged = bytearray(pack)
    header = -1
    while True:
        header = damaged.find(b"PK\x01\x02", header + 1)
        if header < 0:
            raise ValueError(f"no central directory header for {name}")
        if damaged[header + 46:header + 46 + len(name)] == name.encode():
            break
    damaged[header + 16] ^= 0x5A
    return bytes(damaged)

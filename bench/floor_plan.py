#!/usr/bin/env python3
"""Writes the work of the proof floor (proof_floor.cpp): the cost a proven
re-pack cannot go below, reading every file of the tree and inflating every
entry the earlier pack lends.

    floor_plan.py TREE PACK PLAN

A file whose entry in PACK has its name and size is to be read and the
entry's data inflated and compared with it; any other file is only read.
Data that vorna-pack cut into pieces (one per MiB of the file, each ending
in a sync flush) is planned piece by piece, each to be inflated with the
file's 32 KiB before it as its window, so that one large file spreads over
the cores as the re-pack's proof does; data whose pieces cannot be found is
planned whole. Finding the pieces costs a decode of each, here, before the
floor is timed. PLAN holds one task a line, the largest first: content
offset, content size, data offset (-1 to read only), data size and path,
separated by tabs.
"""
import os
import sys
import zipfile
import zlib

PIECE = 1024 * 1024
WINDOW = 32 * 1024
SYNC_MARK = b"\x00\x00\xff\xff"

# One task: (path, content offset, content size, data offset, data size);
# a data offset of -1 reads the file only.
Task = tuple[str, int, int, int, int]


def data_offset(pack, info: zipfile.ZipInfo) -> int:
    """Where the entry's data begins: after its local header, name and extra."""
    pack.seek(info.header_offset + 26)
    name_length, extra_length = int.from_bytes(pack.read(2), "little"), int.from_bytes(pack.read(2), "little")
    return info.header_offset + 30 + name_length + extra_length


def inflater(history: bytes):
    return zlib.decompressobj(-15, zdict=history) if history else zlib.decompressobj(-15)


def piece_ends(data: bytes, path: str, size: int) -> list[int]:
    """Where the pieces of vorna-pack's data for the file at path end, but
    the last; empty when they cannot be found. A piece ends after the first
    sync mark, behind a clear header byte, up to which it inflates to its
    size."""
    ends = []
    start = 0
    with open(path, "rb") as file:
        for piece in range(1, -(-size // PIECE)):
            history = b""
            if piece > 1:
                file.seek((piece - 1) * PIECE - WINDOW)
                history = file.read(WINDOW)
            at = data.find(SYNC_MARK, start + 1)
            while at != -1:
                end = at + len(SYNC_MARK)
                if (data[at - 1] & 0xE0 == 0 and end < len(data) and
                        len(inflater(history).decompress(data[start:end])) == PIECE):
                    break
                at = data.find(SYNC_MARK, at + 1)
            if at == -1:
                return []
            ends.append(end)
            start = end
    return ends


def plan(tree: str, pack_path: str, plan_path: str) -> None:
    tasks: list[Task] = []
    lent = set()
    with zipfile.ZipFile(pack_path) as archive, open(pack_path, "rb") as pack:
        for info in archive.infolist():
            path = os.path.join(tree, *info.filename.split("\\"))
            if not os.path.isfile(path) or os.path.getsize(path) != info.file_size:
                continue
            lent.add(path)
            offset = data_offset(pack, info)
            pack.seek(offset)
            ends = piece_ends(pack.read(info.compress_size), path, info.file_size)
            if not ends:
                tasks.append((path, 0, info.file_size, offset, info.compress_size))
                continue
            starts = [0] + ends
            ends = ends + [info.compress_size]
            for i in range(len(starts)):
                size = min(PIECE, info.file_size - i * PIECE)
                tasks.append((path, i * PIECE, size, offset + starts[i], ends[i] - starts[i]))
    for directory, _, files in os.walk(tree):
        for name in files:
            path = os.path.join(directory, name)
            if path not in lent:
                tasks.append((path, 0, os.path.getsize(path), -1, 0))
    tasks.sort(key=lambda task: task[2], reverse=True)
    with open(plan_path, "w", encoding="utf-8", errors="surrogateescape") as out:
        for path, content_offset, content_size, offset, size in tasks:
            out.write(f"{content_offset}\t{content_size}\t{offset}\t{size}\t{path}\n")


def main() -> None:
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    plan(sys.argv[1], sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
